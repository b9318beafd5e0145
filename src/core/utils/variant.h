// Reading variants by type: the checks that make a new alternative fail to compile where it is
// not handled, instead of taking another alternative's branch.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

namespace kestune::utils {

// Whether T is one of Ts. A visit lists the alternatives it leaves alone in a static_assert of
// its last branch, so that an alternative added later is not silently left alone too.
template <class T, class... Ts>
inline constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

// Whether the enumerator `K` of an enum naming a variant's alternatives in order names the
// alternative T. A class whose kind() is its variant's index asserts this for every enumerator,
// with variant_size_v equal to their number, so that the enum and the variant cannot drift apart.
template <class Variant, auto K, class T>
inline constexpr bool names_alternative =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(K), Variant>, T>;

}  // namespace kestune::utils
