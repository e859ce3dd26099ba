// The flat header, with identifiers of every kind; the input's last bytes
// serve as one more identifier, so the identifier parser is fuzzed as well.
// parse_header keeps only what its look-ups can reach: its result must be
// the one of the whole read, every identifier looked up in the whole data set.
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/header/parse_header.hpp"

namespace {

using namespace kiv;

Result<header::HeaderMap> whole_read(std::string_view bytes, const std::vector<std::string>& include) {
  auto file = dicom::from_reader_flexible(bytes);
  if (!file) return fail(file.error());
  header::HeaderMap out;
  for (const auto& identifier : include)
    if (auto kv = header::extract_dcm_values(file->dataset, identifier)) out.insert_or_assign(kv->first, kv->second);
  for (const auto keyword : header::DEFAULT_HEADER_KEYWORDS)
    if (auto kv = header::extract_dcm_values(file->dataset, keyword)) out.insert_or_assign(kv->first, kv->second);
  return out;
}

// Equal maps, a NaN equal to a NaN: a float value that is not a number
// (bytes the fuzzer made) must not count as a difference between the reads.
bool same(const header::HeaderMap& a, const header::HeaderMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    if (it == b.end() || it->second.kind() != value.kind() || it->second.to_text() != value.to_text()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::vector<std::string> include = {
      "PatientName", "00100020", "(0008,0060)", "0028,0010",
      "(0009,\"GEMS_IDEN_01\",04)", "(0029,\"SIEMENS CSA HEADER\",10)", "(0040,0275)",
      std::string(bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 24))),
  };
  const std::vector<std::string> none;
  for (const auto* tags : {&include, &none}) {
    auto header = header::parse_header(bytes, *tags);
    auto whole = whole_read(bytes, *tags);
    fuzz::check(header.has_value() == whole.has_value());
    if (!header) {
      fuzz::check(header.error() == whole.error());
      continue;
    }
    fuzz::check(same(*header, *whole));
    for (const auto& [key, value] : *header) {
      fuzz::touch(key);
      fuzz::touch(value.to_text());
    }
  }
  return 0;
}
