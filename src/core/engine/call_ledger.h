// How the runners keep a call's ledger (interp::CallBudget): a page step that draws from a call
// budget names it through call_budget_of (found by argument-dependent lookup); the runner begins
// the ledger with the call's pages, starts each page's record before its worker runs it, and
// settles each page in page order as it delivers it, running again on the delivering thread a
// page whose first run does not hold (see interp::CallPage). A page is thus refused by the call
// only for what the pages before it drew, whatever the threads did.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

#include "core/error.h"
#include "core/interp/page_budget.h"

namespace kestune::engine {

// The call budget `step` draws from; none for a step that names none.
template <class Step>
interp::CallBudget* step_call_budget(const Step& step) {
    if constexpr (requires {
                      { call_budget_of(step) } -> std::convertible_to<interp::CallBudget*>;
                  }) {
        return call_budget_of(step);
    } else {
        return nullptr;
    }
}

// The final result of the page at `position`, whose run gave `result`: kept, the call's refusal,
// or what `redo()` gives when the page runs again exact. Every page before it is settled.
template <class R, class Redo>
R settle_page(interp::CallBudget* budget, size_t position, R result, Redo&& redo) {
    if (!budget) return result;
    interp::CallBudget::Verdict verdict = budget->verify(position);
    switch (verdict.kind) {
        case interp::CallBudget::Verdict::Kind::Keep: return result;
        case interp::CallBudget::Verdict::Kind::Refuse: return R(fail(std::move(*verdict.error)));
        case interp::CallBudget::Verdict::Kind::Redo: break;
    }
    budget->start_redo(position);
    R again = redo();
    (void)budget->verify(position);  // an exact run holds
    return again;
}

}  // namespace kestune::engine
