// What the DeidProfile methods and the Context share.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "kiv/deid/profile.hpp"
#include "kiv/deid/report.hpp"

namespace kiv::py {

namespace nb = nanobind;

// One dict per row, keys in the order path, action, selector, value_before,
// value_after; the values str or None.
nb::list report_to_pydicts(const deid::DeidReport& report);

nb::bytes to_bytes(const std::string& data);

// A new bytes object that the engine writes the file into, so that the file
// is copied once, not built elsewhere and copied again.
class BytesOutput {
 public:
  BytesOutput();
  const std::function<char*(std::size_t)>& allocate() const { return allocate_; }
  // The written object; raises the MemoryError of a failed allocation.
  nb::bytes bytes();

 private:
  nb::object bytes_;
  std::function<char*(std::size_t)> allocate_;
};

// profile.deid_dcm_into into a new bytes object: the bytes, or with the
// report (bytes, rows).
// Errors raise ValueError with `failed` ("{}" template) around the engine's
// text, or the text alone when `failed` is empty.
nb::object deid_call(const deid::DeidProfile& profile, std::string_view data, bool with_report,
                    std::string_view failed, deid::ReportRows rows = deid::ReportRows::Every);

}  // namespace kiv::py
