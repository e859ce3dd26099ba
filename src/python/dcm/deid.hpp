// What the DeidProfile methods and the Context share.
#pragma once

#include <string>

#include <nanobind/nanobind.h>

#include "kiv/deid/report.hpp"

namespace kiv::py {

namespace nb = nanobind;

// One dict per row, keys in the order path, action, selector, value_before,
// value_after; the values str or None.
nb::list report_to_pydicts(const deid::DeidReport& report);

nb::bytes to_bytes(const std::string& data);

}  // namespace kiv::py
