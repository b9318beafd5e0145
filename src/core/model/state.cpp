/*
 * Starts a graphics state with both colours at gray 0 and both colour spaces copied from the
 * predefined DeviceGray entry.
 */
#include "core/model/state.h"

namespace kestune {

namespace {
const PDFColorSpace& device_gray() {
    const PDFColorSpace* cs = predefined_colorspace("DeviceGray");
    if (cs == nullptr) fatal_internal("DeviceGray must exist");
    return *cs;
}
}  // namespace

PDFGraphicState::PDFGraphicState()
    : scolor(Color::gray(0)), scs(device_gray()), ncolor(Color::gray(0)), ncs(device_gray()) {}

}  // namespace kestune
