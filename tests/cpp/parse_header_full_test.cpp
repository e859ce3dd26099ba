/*
 * Checks the full header walk on a small Part 10 file built by walk_input. parse_header_full
 * returns flat rows in document order, and walk_header hands the same rows one at a time to a
 * HeaderRowSink, whose row() return value decides whether the walk goes on. Each row carries a
 * dotted path, a keyword, the tag text, the value text, the nesting depth and whether it is a
 * sequence or item; items are counted from zero. The sink test compares what the sink gathered
 * against a prefix of the list result, so the two entry points must agree row for row.
 */
#include "kiv/header/parse_header_full.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom_bytes.hpp"

namespace kiv::header {
namespace {

using namespace kiv::testing;

// A sequence of two items, the second holding a private block and a nested
// sequence, between two plain elements; OB bytes for the bulk text.
std::string walk_input() {
  const std::string first = explicit_le(0x0008, 0x1150, "UI", "1.2.3");
  // The item gets a defined length equal to the encoded size of first, so reading stops exactly
  // where the element ends. The same item serves as the outer sequence's first item and as the
  // nested sequence's only item.
  const std::string inner = item(static_cast<std::uint32_t>(first.size())) + first;
  const std::string nested = explicit_le(0x0008, 0x1140, "SQ", inner, true);
  // The second item holds a private creator in group 0019, a data element in its 0x10 block
  // (0x100C), and then the nested sequence. In the rows, the creator's trailing space is dropped,
  // and the private element's path names group, creator and low element byte.
  const std::string second =
      explicit_le(0x0019, 0x0010, "LO", "ACME ") + explicit_le(0x0019, 0x100C, "OB", "\x01\xFF", true) + nested;
  // The outer content is the reused first item followed by the second item with its own defined
  // length, which gives the "(2 items)" summary on the sequence row.
  const std::string items = inner + item(static_cast<std::uint32_t>(second.size())) + second;
  // The PatientName after the sequence shows that the walk comes back to depth 0 once the
  // sequence's defined length is used up.
  return part10("1.2.840.10008.1.2.1", explicit_le(0x0008, 0x1115, "SQ", items, true) +
                                           explicit_le(0x0010, 0x0010, "PN", "DOE^JOHN"));
}

// Copies each view's text into owned strings so the rows can be compared after the walk, and asks
// to stop once stop_after rows are held.
struct Collected final : HeaderRowSink {
  explicit Collected(std::size_t stop_after) : stop_after(stop_after) {}
  bool row(const HeaderRowView& r) override {
    rows.push_back({std::string(r.path), std::string(r.keyword), std::string(r.tag), std::string(r.value), r.depth,
                    r.is_sq});
    // Returning false stops the walk: with stop_after 4, the fourth row is the last one recorded.
    return rows.size() < stop_after;
  }
  std::size_t stop_after;
  std::vector<DicomHeaderRow> rows;
};

// Item rows sit one level below their sequence, with empty tag and value, and each item's elements
// sit one level deeper again. The unnamed private element is keyed "(unknown)", and its OB bytes
// are shown as a list.
TEST(ParseHeaderFull, RowsInDocumentOrder) {
  auto rows = parse_header_full(walk_input());
  ASSERT_TRUE(rows) << rows.error();
  const std::vector<DicomHeaderRow> expected = {
      {"ReferencedSeriesSequence", "ReferencedSeriesSequence", "(0008,1115)", "(2 items)", 0, true},
      {"ReferencedSeriesSequence.0", "Item #0", "", "", 1, true},
      {"ReferencedSeriesSequence.0.ReferencedSOPClassUID", "ReferencedSOPClassUID", "(0008,1150)", "1.2.3", 2, false},
      {"ReferencedSeriesSequence.1", "Item #1", "", "", 1, true},
      {"ReferencedSeriesSequence.1.ReferencedImageSequence", "ReferencedImageSequence", "(0008,1140)", "(1 item)", 2,
       true},
      {"ReferencedSeriesSequence.1.ReferencedImageSequence.0", "Item #0", "", "", 3, true},
      {"ReferencedSeriesSequence.1.ReferencedImageSequence.0.ReferencedSOPClassUID", "ReferencedSOPClassUID",
       "(0008,1150)", "1.2.3", 4, false},
      {"ReferencedSeriesSequence.1.(0019,0010)", "PrivateCreator", "(0019,0010)", "ACME", 2, false},
      {"ReferencedSeriesSequence.1.(0019,\"ACME\",0C)", "(unknown)", "(0019,100C)", "[1, 255]", 2, false},
      {"PatientName", "PatientName", "(0010,0010)", "DOE^JOHN", 0, false},
  };
  // The size is checked without stopping, so the loop below still reports the first differing row,
  // up to the shorter length.
  EXPECT_EQ(rows->size(), expected.size());
  for (std::size_t i = 0; i < std::min(rows->size(), expected.size()); ++i) {
    const DicomHeaderRow& r = (*rows)[i];
    EXPECT_EQ(r, expected[i]) << i << ": " << r.path << " | " << r.keyword << " | " << r.tag << " | " << r.value
                              << " | " << r.depth << " | " << r.is_sq;
  }
}

TEST(ParseHeaderFull, ASinkTakesTheSameRowsAndCanStopTheWalk) {
  const std::string input = walk_input();
  auto rows = parse_header_full(input);
  ASSERT_TRUE(rows) << rows.error();
  // The stop points are the first row, mid-walk, exactly the last row, and one past the end; in
  // the last case the sink never asks to stop and must get every row.
  for (std::size_t stop_after : {std::size_t{1}, std::size_t{4}, rows->size(), rows->size() + 1}) {
    Collected sink(stop_after);
    // walk_header reports success even when the sink stops the walk early.
    ASSERT_TRUE(walk_header(input, sink));
    const std::size_t n = std::min(stop_after, rows->size());
    EXPECT_EQ(sink.rows, std::vector<DicomHeaderRow>(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(n)))
        << stop_after;
  }
  Collected sink(100);
  // Input that is not DICOM fails before any row reaches the sink.
  EXPECT_FALSE(walk_header("not DICOM", sink));
  EXPECT_TRUE(sink.rows.empty());
}

}  // namespace
}  // namespace kiv::header
