/*
 * Tests the DICOM Part 10 writer by writing data sets and reading them back. round_trip writes a
 * FileObject under a chosen transfer syntax, reads it with the strict reader, and lists what
 * compare finds; compare predicts the bytes the writer should produce (swapping, even-length
 * padding, and the VR changes for fragments and over-long values). The corpus tests apply this to
 * each file under KIV_PYDICOM_DATA that the flexible reader opens. They also hand the written
 * copies to dcmdump and to a pydicom script as outside readers, skipping when those are absent.
 * The Writer tests build small data sets in code and check exact bytes for headers, sequences,
 * fragments, deflate, the meta group and group lengths.
 */
#include "kiv/dicom/writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dicom_bytes.hpp"
#include "test_support.hpp"
#include "kiv/dicom/reader.hpp"
#include "kiv/dicom/value_encoder.hpp"
#include "kiv/util/inflate.hpp"

namespace kiv::dicom {
namespace {

namespace fs = std::filesystem;
using namespace kiv::testing;

// Transfer syntax UIDs held as strings, so they compare directly with FileMeta::transfer_syntax
// and fit in brace-initialised lists.
const std::string kImplicit(uids::ImplicitVRLittleEndian);
const std::string kExplicit(uids::ExplicitVRLittleEndian);
const std::string kBigEndian(uids::ExplicitVRBigEndian);
const std::string kDeflated(uids::DeflatedExplicitVRLittleEndian);
const std::string kRLE = "1.2.840.10008.1.2.5";

// Big-endian counterparts of u16le and u32le, high byte first: u32be(0x00010002) gives the bytes
// 00 01 00 02.
std::string u16be(std::uint16_t v) { return {char(v >> 8), char(v & 0xFF)}; }
std::string u32be(std::uint32_t v) { return u16be(v >> 16) + u16be(v & 0xFFFF); }

// The SOP class and instance are fixed, so round_trip can check that the instance UID survives;
// only the transfer syntax varies between tests.
FileMeta meta_for(const std::string& ts) {
  FileMeta meta;
  meta.transfer_syntax = ts;
  meta.media_storage_sop_class_uid = "1.2.840.10008.5.1.4.1.1.7";
  meta.media_storage_sop_instance_uid = "1.2.3.4";
  return meta;
}

// ---------------------------------------------------------------------------
// Comparing a data set with its written-and-read-back copy.

// The bytes the writer must produce for a value: swapped to the other byte
// order when the orders differ, padded to even length.
std::string expected_value(std::string_view v, VR vr, bool swap) {
  std::string out(v);
  // AT is swapped in two-byte units because each tag is a pair of 16-bit numbers. Other widths
  // come from binary_value_size, and only widths of 2 or more are swapped. For example, an SL
  // value 01 00 00 00 becomes 00 00 00 01 when the byte order changes. Trailing bytes that do not
  // fill a whole unit are left as they are.
  const unsigned width = vr == VR::AT ? 2 : binary_value_size(vr);
  if (swap && width >= 2)
    for (std::size_t at = 0; at + width <= out.size(); at += width)
      std::reverse(out.begin() + at, out.begin() + at + width);
  // An odd-length value gets one pad byte: NUL for UI and for every non-text VR, a space for other
  // text. For example, "ODD" under PN becomes "ODD ".
  if (out.size() % 2) out += vr == VR::UI || !is_text(vr) ? '\0' : ' ';
  return out;
}

// The first fragment is the offset table, a list of 32-bit offsets, so it is swapped like UL;
// later fragments are opaque bytes, like OB.
std::string expected_fragment(std::string_view v, bool offset_table, bool swap) {
  return expected_value(v, offset_table ? VR::UL : VR::OB, swap);
}

// Differences between `a` and its copy `b`, one line each. `compare_vr` is
// off when `b` was read back through implicit VR. Group lengths are
// recomputed on write, so only their form is compared.
void compare(const DataSet& a, const DataSet& b, bool compare_vr, const std::string& path,
             std::vector<std::string>& diffs, bool top_level = true) {
  // At the top level, group 0002 is left out because the written meta group comes from FileMeta,
  // and the data set read back holds none of it.
  std::vector<const Element*> ea;
  for (const Element& e : a.elements())
    if (!(top_level && e.tag.group == 0x0002)) ea.push_back(&e);
  // A count mismatch ends the comparison at this level, since pairing elements by index after it
  // would only report shifted noise.
  if (ea.size() != b.size()) {
    diffs.push_back(fmt::format("{}: {} elements, {} read back", path, ea.size(), b.size()));
    return;
  }
  const bool swap = a.big_endian != b.big_endian;
  for (std::size_t i = 0; i < ea.size(); ++i) {
    const Element& x = *ea[i];
    const Element& y = b.elements()[i];
    const std::string here = path + to_string(x.tag);
    // A tag mismatch stops this data set for the same reason: every later position would be
    // shifted.
    if (x.tag != y.tag) {
      diffs.push_back(fmt::format("{}: read back {}", here, to_string(y.tag)));
      return;
    }
    // has_long_length false means the explicit header has a 16-bit length, so a value of more than
    // 0xFFFF bytes, such as 70000 bytes of LT, cannot be stated under its own VR.
    const bool too_long = !has_long_length(x.vr) && x.value.size() > 0xFFFF;
    // Fragments go out as OW or OB, long values under short VRs as UN.
    const VR written_vr = x.is_encapsulated() ? (x.vr == VR::OW ? VR::OW : VR::OB) : too_long ? VR::UN : x.vr;
    // VRs are only compared when the copy was read through explicit VR; otherwise the VR read back
    // is the reader's own choice.
    if (compare_vr && y.vr != written_vr)
      diffs.push_back(fmt::format("{}: VR {} read back as {}", here, vr_code(x.vr), vr_code(y.vr)));
    if (x.is_sequence()) {
      // A sequence with the wrong shape is reported once, and its items are skipped rather than
      // compared pairwise; comparison moves on to the next element.
      if (!y.is_sequence() || x.items.size() != y.items.size()) {
        diffs.push_back(fmt::format("{}: {} items, {} read back", here, x.items.size(), y.items.size()));
        continue;
      }
      for (std::size_t k = 0; k < x.items.size(); ++k)
        compare(x.items[k], y.items[k], compare_vr, fmt::format("{}[{}].", here, k), diffs, false);
    } else if (x.is_encapsulated()) {
      bool same = y.is_encapsulated() && x.fragments.size() == y.fragments.size();
      for (std::size_t k = 0; same && k < x.fragments.size(); ++k)
        same = expected_fragment(x.fragments[k].view(), k == 0, swap) == y.fragments[k].view();
      if (!same) diffs.push_back(fmt::format("{}: fragments differ", here));
    } else if (x.tag.is_group_length() && x.vr == VR::UL) {
      // Only the size of the copy's value is checked, since a stale value such as 999 in the
      // original is replaced on write.
      if (y.value.size() != 4) diffs.push_back(fmt::format("{}: group length of {} bytes", here, y.value.size()));
    } else if (expected_value(x.value.view(), x.vr, swap) != y.value.view()) {
      diffs.push_back(fmt::format("{}: value differs", here));
    }
  }
}

// Writes `file` in `ts`, reads it back strictly and returns the differences
// (or the failure) as text; empty when the copy is faithful.
std::string round_trip(const FileObject& file, const std::string& ts) {
  // A copy of the meta, so the caller's FileObject keeps its own transfer syntax.
  FileMeta meta = file.meta;
  meta.transfer_syntax = ts;
  auto bytes = write_part10(meta, file.dataset);
  if (!bytes) return "write failed: " + bytes.error();
  // The strict reader is the judge here: it must accept exactly what the writer produced.
  auto back = read_part10_strict(*bytes);
  if (!back) return "strict read failed: " + back.error();
  std::vector<std::string> diffs;
  if (back->meta.transfer_syntax != ts) diffs.push_back("transfer syntax " + back->meta.transfer_syntax);
  if (back->meta.media_storage_sop_instance_uid != file.meta.media_storage_sop_instance_uid)
    diffs.push_back("SOP instance " + back->meta.media_storage_sop_instance_uid);
  // A syntax that lookup does not find counts as implicit VR, so VRs are not compared.
  const TransferSyntax* syntax = lookup_transfer_syntax(ts);
  compare(file.dataset, back->dataset, syntax && syntax->explicit_vr, "", diffs);
  std::string out;
  // At most five differences are reported, each followed by "; ", to keep a failure line short.
  for (std::size_t i = 0; i < diffs.size() && i < 5; ++i) out += diffs[i] + "; ";
  return out;
}

// ---------------------------------------------------------------------------
// The corpus: pydicom's bundled test files.

std::string read_file(const fs::path& path) {
  // Opened in binary mode so DICOM bytes are not translated.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct CorpusFile {
  std::string name;      // path below the corpus directory
  fs::path path;
  // The whole original file, read once and reused by each test.
  std::string bytes;
  bool intact = false;   // the strict reader takes the original as it is
};

// Built on the first call and kept in a function-local static, so each test reuses the files and
// their intact flags instead of rereading the directory.
const std::vector<CorpusFile>& corpus() {
  static const std::vector<CorpusFile> files = [] {
    std::vector<CorpusFile> out;
    const std::string root = KIV_PYDICOM_DATA;
    // An empty or missing KIV_PYDICOM_DATA gives an empty list, which REQUIRE_CORPUS turns into a
    // skip.
    if (root.empty() || !fs::is_directory(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      CorpusFile f;
      f.path = entry.path();
      f.name = fs::relative(entry.path(), root).string();
      f.bytes = read_file(entry.path());
      // Only intact files are converted to other syntaxes, and only their pydicom differences
      // count as failures.
      f.intact = read_part10_strict(f.bytes).has_value();
      out.push_back(std::move(f));
    }
    // Sorting by name removes the unspecified order of directory iteration, so output and failures
    // come in a stable order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

// Looks into sequence items at any depth and returns true at the first encapsulated element found;
// callers then keep such data sets in their own syntax.
bool uses_fragments(const DataSet& ds) {
  for (const Element& e : ds.elements()) {
    if (e.is_encapsulated()) return true;
    for (const DataSet& item : e.items)
      if (uses_fragments(item)) return true;
  }
  return false;
}

// Flattens the corpus path into a single name in the temporary directory: "a/b.dcm" with suffix
// ".be" becomes "a_b.dcm.be.dcm".
std::string file_name(const std::string& corpus_name, const std::string& suffix) {
  std::string out = corpus_name;
  std::replace(out.begin(), out.end(), '/', '_');
  return out + suffix + ".dcm";
}

// A written file and the original it was written from.
struct WrittenPair {
  // The original's full path, because the pydicom script opens it directly.
  std::string original;
  fs::path written;
  // Copied from CorpusFile, so a difference on a damaged original can be told apart from a real
  // failure.
  bool intact;
};

// Every corpus file the tolerant reader opens, written in its own syntax;
// the intact uncompressed ones also in explicit VR big endian and deflated.
std::vector<WrittenPair> write_corpus(const fs::path& dir) {
  std::vector<WrittenPair> out;
  for (const CorpusFile& f : corpus()) {
    auto file = from_reader_flexible(f.bytes);
    if (!file) continue;
    // The first target is the file's own syntax, with no suffix.
    std::vector<std::pair<std::string, std::string>> targets = {{file->meta.transfer_syntax, ""}};
    if (f.intact && !uses_fragments(file->dataset))
      targets.insert(targets.end(), {{kBigEndian, ".be"}, {kDeflated, ".deflated"}});
    for (const auto& [ts, suffix] : targets) {
      FileMeta meta = file->meta;
      meta.transfer_syntax = ts;
      auto bytes = write_part10(meta, file->dataset);
      if (!bytes) continue;  // reported by the round-trip test
      fs::path path = dir / file_name(f.name, suffix);
      write_file(path, *bytes);
      out.push_back({f.path.string(), path, f.intact});
    }
  }
  return out;
}

// A macro, so GTEST_SKIP returns from the test body itself; inside a helper function it would only
// return from the helper.
#define REQUIRE_CORPUS()                                                  \
  if (corpus().empty()) GTEST_SKIP() << "pydicom's test files are not available"

TEST(WriterCorpus, EveryReadableFileRoundTripsThroughTheStrictReader) {
  REQUIRE_CORPUS();
  int written = 0;
  std::vector<std::string> unopened;
  for (const CorpusFile& f : corpus()) {
    auto file = from_reader_flexible(f.bytes);
    // Files the flexible reader refuses are only listed in the printed summary.
    if (!file) {
      unopened.push_back(f.name);
      continue;
    }
    ++written;
    EXPECT_EQ(round_trip(*file, file->meta.transfer_syntax), "") << f.name;
  }
  std::string list;
  for (const auto& name : unopened) list += " " + name;
  std::cout << "[ corpus   ] " << written << " files written, not opened:" << list << "\n";
  // The floor catches a run where most of the corpus stopped opening, which would otherwise pass
  // with few files checked.
  EXPECT_GT(written, 70);
}

TEST(WriterCorpus, IntactFilesConvertToEveryUncompressedSyntax) {
  REQUIRE_CORPUS();
  int converted = 0;
  for (const CorpusFile& f : corpus()) {
    // Only files the strict reader accepted as they were are converted.
    if (!f.intact) continue;
    auto file = from_reader_flexible(f.bytes);
    ASSERT_TRUE(file) << f.name;
    // Data sets with fragments are kept out of the uncompressed syntaxes.
    if (uses_fragments(file->dataset)) continue;
    ++converted;
    for (const std::string& ts : {kImplicit, kExplicit, kBigEndian, kDeflated})
      EXPECT_EQ(round_trip(*file, ts), "") << f.name << " as " << ts;
  }
  EXPECT_GT(converted, 30);
}

// The pieces for writev are the file write() gives, in every syntax (the
// deflated one made whole, a swapped one copied), long values borrowed.
TEST(WriterCorpus, PiecesJoinToTheWrittenFile) {
  REQUIRE_CORPUS();
  int borrowed = 0;
  for (const CorpusFile& f : corpus()) {
    auto file = from_reader_flexible(f.bytes);
    if (!file) continue;
    for (const std::string& ts : {file->meta.transfer_syntax, kImplicit, kExplicit, kBigEndian, kDeflated}) {
      // Other syntaxes are tried only for intact, fragment-free files, the same choice
      // write_corpus makes.
      if (ts != file->meta.transfer_syntax && (!f.intact || uses_fragments(file->dataset))) continue;
      FileMeta meta = file->meta;
      meta.transfer_syntax = ts;
      auto writer = Part10Writer::prepare(meta, file->dataset);
      if (!writer) continue;
      // The buffer is sized from size() before write() fills it, so write() is given exactly the
      // room the prepared writer reports.
      std::string whole(writer->size(), '\0');
      writer->write(whole.data());
      Part10Pieces pieces;
      // gather must describe the same bytes as write(): equal total size, and equal content once
      // the pieces are joined.
      writer->gather(pieces);
      EXPECT_EQ(pieces.size(), whole.size()) << f.name << " as " << ts;
      EXPECT_TRUE(pieces.joined() == whole) << f.name << " as " << ts;
      // A piece with a non-null borrowed pointer refers to existing bytes rather than a copy;
      // requiring more than ten across the corpus shows long values really are passed by
      // reference.
      for (const auto& piece : pieces.pieces) borrowed += piece.borrowed != nullptr;
    }
  }
  EXPECT_GT(borrowed, 10);
}

TEST(WriterCorpus, DcmdumpReadsEveryWrittenFile) {
  REQUIRE_CORPUS();
  // The fixed path /usr/bin/dcmdump is checked; a dcmdump installed elsewhere is not looked for.
  if (!fs::exists("/usr/bin/dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
  TempDir dir;
  const auto pairs = write_corpus(dir.path);
  // One run over all files: its exit status, and the error lines ("E: ...",
  // naming the file) it prints; warnings about oddities of the originals'
  // content may remain.
  std::string command = "/usr/bin/dcmdump +fo";
  for (const WrittenPair& p : pairs) command += " '" + p.written.string() + "'";
  // The redirection order matters: stderr is first joined to the captured pipe, then stdout's dump
  // is discarded, so only diagnostics are kept.
  const CommandResult all = run(command + " 2>&1 >/dev/null");
  EXPECT_EQ(all.status, 0) << all.output;
  EXPECT_EQ(all.output.find("E: "), std::string::npos) << all.output;
  // The oracle itself: a file cut short in its data set is refused.
  std::string cut = read_file(pairs.front().written);
  // Cutting three bytes off the end of the first written file must make dcmdump fail and print an
  // error, which shows the checks above can fail at all.
  write_file(dir.path / "cut.dcm", std::string_view(cut).substr(0, cut.size() - 3));
  const CommandResult dump = run("/usr/bin/dcmdump +fo '" + (dir.path / "cut.dcm").string() + "' 2>&1 >/dev/null");
  EXPECT_NE(dump.status, 0);
  EXPECT_NE(dump.output.find("E: "), std::string::npos);
}

// Reads each original and its written copy with pydicom and compares every
// element; prints "OK <written>" or "DIFF <written>: <reasons>" per pair.
constexpr std::string_view kPydicomCompare = R"PY(
import sys, warnings
warnings.simplefilter("ignore")
import pydicom
from pydicom import config
from pydicom.sequence import Sequence
config.settings.reading_validation_mode = config.IGNORE
WIDTH = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}

def swapped(b, w):
    n = len(b) - len(b) % w
    return b"".join(b[i:i + w][::-1] for i in range(0, n, w)) + b[n:]

def implicit(ds, tag):
    return getattr(ds.get_item(tag), "is_implicit_VR", False)

def get(ds, tag):
    try:
        e = ds[tag]
        return e, e.value
    except Exception as exc:
        return None, ("unreadable", type(exc).__name__)

def compare(a, b, swap, explicit, path, out):
    ta = [t for t in a.keys() if t.group != 2]
    tb = [t for t in b.keys() if t.group != 2]
    if ta != tb:
        out.append(f"{path}tags {sorted(set(ta) ^ set(tb))[:4]}")
        return
    for t in ta:
        here = f"{path}{t}"
        # A VR read through implicit VR is each reader's own guess.
        vr_known = explicit and not implicit(a, t) and not implicit(b, t)
        ea, va = get(a, t)
        eb, vb = get(b, t)
        if ea is None or eb is None:
            if va != vb:
                out.append(f"{here}: {va} vs {vb}")
            continue
        if vr_known and ea.VR != eb.VR:
            out.append(f"{here}: VR {ea.VR} vs {eb.VR}")
        if isinstance(va, Sequence) and isinstance(vb, Sequence):
            if len(va) != len(vb):
                out.append(f"{here}: {len(va)} vs {len(vb)} items")
            for i, (x, y) in enumerate(zip(va, vb)):
                compare(x, y, swap, explicit, f"{here}[{i}].", out)
        elif isinstance(va, bytes) and isinstance(vb, bytes):
            if swap and eb.VR in WIDTH:
                va = swapped(va, WIDTH[eb.VR])
            if len(va) % 2:
                va += b"\0"
            if va != vb:
                out.append(f"{here}: {len(va)} vs {len(vb)} bytes")
        elif t.element == 0:
            pass  # group lengths are recomputed on write
        elif va != vb:
            out.append(f"{here}: {va!r:.40} vs {vb!r:.40}")

for line in open(sys.argv[1]):
    original, written = line.rstrip("\n").split("\t")
    try:
        a = pydicom.dcmread(original, force=True)
        a.keys()
    except Exception as exc:
        print(f"SKIP {written}: pydicom cannot read the original: {exc}")
        continue
    try:
        b = pydicom.dcmread(written)
    except Exception as exc:
        print(f"DIFF {written}: {exc}")
        continue
    out = []
    ia, la = a.original_encoding
    ib, lb = b.original_encoding
    if "FileMetaInformationGroupLength" not in b.file_meta:
        out.append("no group length")
    if "MediaStorageSOPInstanceUID" in getattr(a, "file_meta", {}):
        if a.file_meta.MediaStorageSOPInstanceUID != b.file_meta.MediaStorageSOPInstanceUID:
            out.append("SOP instance")
    compare(a, b, la != lb, not ia and not ib, "", out)
    print(f"DIFF {written}: {'; '.join(out[:4])}" if out else f"OK {written}")
)PY";

TEST(WriterCorpus, PydicomReadsTheSameElements) {
  REQUIRE_CORPUS();
  // An empty KIV_PYDICOM_PYTHON means no Python with pydicom was found, and the test is skipped.
  const std::string python = KIV_PYDICOM_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no Python with pydicom";
  TempDir dir;
  const auto pairs = write_corpus(dir.path);
  std::string manifest;
  // Maps each written path to its pair, so each output line can be matched and ticked off;
  // anything left at the end was never reported.
  std::map<std::string, const WrittenPair*> by_name;
  for (const WrittenPair& p : pairs) {
    // Tab-separated, because the script splits each line on "\t".
    manifest += p.original + "\t" + p.written.string() + "\n";
    by_name[p.written.string()] = &p;
  }
  write_file(dir.path / "pairs.txt", manifest);
  write_file(dir.path / "compare.py", kPydicomCompare);
  const std::string command = "'" + python + "' '" + (dir.path / "compare.py").string() + "' '" +
                              (dir.path / "pairs.txt").string() + "' 2>&1";
  const auto [status, output] = run(command);
  // If the script fails as a whole, there are no usable lines, so the test stops here.
  ASSERT_EQ(status, 0) << output;

  int ok = 0;
  std::istringstream lines(output);
  std::string line, informational;
  while (std::getline(lines, line)) {
    // The status is the first word (OK, DIFF or SKIP). The written path runs up to ": ", or to the
    // end of the line for OK. For example, "DIFF /t/a.dcm: SOP instance" gives DIFF and /t/a.dcm.
    const std::string status = line.substr(0, line.find(' '));
    const std::string rest = line.substr(status.size() + 1);
    const std::string written = rest.substr(0, rest.find(": "));
    auto it = by_name.find(written);
    // A line naming no written file means the output could not be parsed as expected.
    ASSERT_NE(it, by_name.end()) << line;
    if (status == "OK") {
      ++ok;
      by_name.erase(it);
      continue;
    }
    // A damaged original is read differently by different readers; an
    // intact one must come back the same.
    if (it->second->intact) ADD_FAILURE() << line;
    else informational += "  " + line.substr(line.rfind('/') + 1) + "\n";
    by_name.erase(it);
  }
  // Every pair must be reported exactly once, since each matched line erases its entry.
  EXPECT_TRUE(by_name.empty()) << by_name.size() << " pairs not reported";
  std::cout << "[ pydicom  ] " << ok << " of " << pairs.size() << " written files match; damaged originals:\n"
            << informational;
}

// ---------------------------------------------------------------------------
// Written bytes, syntax by syntax, for a data set built in code.

Element element(Tag tag, VR vr, const PrimitiveValue& value, bool big_endian = false) {
  // The element is built as a reader would produce it: the value is encoded in the requested byte
  // order.
  Element e;
  e.tag = tag;
  e.vr = vr;
  // The length is taken from the encoded size, including any padding encode_value adds.
  e.value = *encode_value(value, vr, big_endian);
  e.length = static_cast<std::uint32_t>(e.value.size());
  return e;
}

// A small image-like data set: text, numbers of every width, a tag, a
// nested sequence and odd-length values.
DataSet built_dataset(bool big_endian) {
  DataSet ds;
  // The data set and its items carry their byte order, so the writer knows whether values must be
  // swapped for the output syntax.
  ds.big_endian = big_endian;
  ds.put(element({0x0008, 0x0060}, VR::CS, std::vector<std::string>{"OT"}, big_endian));
  ds.put(element({0x0010, 0x0010}, VR::PN, std::vector<std::string>{"DOE^JANE"}, big_endian));
  ds.put(element({0x0018, 0x0050}, VR::DS, std::vector<double>{1.25}, big_endian));
  // An AT value is written as a tag, here (0028,0010), as two 16-bit halves.
  ds.put(element({0x0020, 0x9165}, VR::AT, std::vector<std::int64_t>{0x00280010}, big_endian));
  ds.put(element({0x0028, 0x0010}, VR::US, std::vector<std::int64_t>{2}, big_endian));
  ds.put(element({0x0028, 0x1052}, VR::FD, std::vector<double>{-1024.5}, big_endian));
  // Two SL values in private group 0029; 70000 does not fit in 16 bits, so the full 32-bit width
  // is used.
  ds.put(element({0x0029, 0x1001}, VR::SL, std::vector<std::int64_t>{-5, 70000}, big_endian));
  Element seq;
  seq.tag = {0x0040, 0x0275};
  seq.vr = VR::SQ;
  seq.length = kUndefinedLength;
  DataSet item;
  item.big_endian = big_endian;
  item.put(element({0x0040, 0x0007}, VR::LO, std::vector<std::string>{"ODD"}, big_endian));
  // DS given as an integer vector, so the encoder turns the number 3 into text.
  item.put(element({0x0040, 0xA30A}, VR::DS, std::vector<std::int64_t>{3}, big_endian));
  seq.items.push_back(item);
  // An empty second item checks that an item with no elements still gets its item and item
  // delimiter.
  seq.items.push_back(DataSet{});
  seq.items.back().big_endian = big_endian;
  ds.put(std::move(seq));
  // Four 16-bit OW words, swapped pairwise when the byte order changes.
  ds.put(element({0x7FE0, 0x0010}, VR::OW, std::vector<std::int64_t>{1, 0x0203, 0xFFFF, 4}, big_endian));
  return ds;
}

TEST(Writer, BuiltDataSetRoundTripsInEveryUncompressedSyntax) {
  // Both source byte orders go through all four syntaxes.
  for (bool big_endian : {false, true}) {
    FileObject file;
    file.meta = meta_for(kExplicit);
    file.dataset = built_dataset(big_endian);
    for (const std::string& ts : {kImplicit, kExplicit, kBigEndian, kDeflated})
      EXPECT_EQ(round_trip(file, ts), "") << ts << (big_endian ? " from big endian" : "");
  }
}

TEST(Writer, ValuesAreSwappedOnlyWhenTheByteOrderChanges) {
  // The same content in either source order must give identical bytes in either output order, so
  // swapping happens only where the orders differ.
  DataSet le = built_dataset(false), be = built_dataset(true);
  auto le_out = write_dataset(le, *lookup_transfer_syntax(kBigEndian));
  auto be_out = write_dataset(be, *lookup_transfer_syntax(kBigEndian));
  ASSERT_TRUE(le_out && be_out);
  EXPECT_EQ(*le_out, *be_out);
  auto le_back = write_dataset(be, explicit_vr_little_endian());
  ASSERT_TRUE(le_back);
  EXPECT_EQ(*le_back, *write_dataset(le, explicit_vr_little_endian()));
}

// Exact bytes of one element per header form, in each encoding.
TEST(Writer, ElementHeadersPerSyntax) {
  DataSet ds;
  ds.put(element({0x0028, 0x0010}, VR::US, std::vector<std::int64_t>{512}));
  // In explicit VR, OB has two reserved zero bytes and a 32-bit length, while US and UI have a
  // 16-bit length. The single byte 7 is padded with NUL to 2, and "1.2.3" is padded with NUL to 6.
  // Implicit VR drops the VR and uses a 32-bit length for all three.
  ds.put(element({0x0029, 0x0010}, VR::OB, std::vector<std::int64_t>{7}));
  ds.put(element({0x0029, 0x1000}, VR::UI, std::vector<std::string>{"1.2.3"}));
  struct Case {
    const std::string& ts;
    std::string expected;
  } cases[] = {
      {kExplicit, u16le(0x0028) + u16le(0x0010) + "US" + u16le(2) + u16le(512) +
                      u16le(0x0029) + u16le(0x0010) + "OB" + u16le(0) + u32le(2) + std::string("\x07\0", 2) +
                      u16le(0x0029) + u16le(0x1000) + "UI" + u16le(6) + std::string("1.2.3\0", 6)},
      {kImplicit, u16le(0x0028) + u16le(0x0010) + u32le(2) + u16le(512) +
                      u16le(0x0029) + u16le(0x0010) + u32le(2) + std::string("\x07\0", 2) +
                      u16le(0x0029) + u16le(0x1000) + u32le(6) + std::string("1.2.3\0", 6)},
      {kBigEndian, u16be(0x0028) + u16be(0x0010) + "US" + u16be(2) + u16be(512) +
                       u16be(0x0029) + u16be(0x0010) + "OB" + u16be(0) + u32be(2) + std::string("\x07\0", 2) +
                       u16be(0x0029) + u16be(0x1000) + "UI" + u16be(6) + std::string("1.2.3\0", 6)},
  };
  // The same elements are checked in each of the three syntaxes.
  for (const Case& c : cases) {
    auto out = write_dataset(ds, *lookup_transfer_syntax(c.ts));
    ASSERT_TRUE(out) << c.ts;
    EXPECT_EQ(*out, c.expected) << c.ts;
  }
}

TEST(Writer, SequencesAndItemsUseUndefinedLengthsInTheOutputByteOrder) {
  DataSet ds;
  Element seq;
  seq.tag = {0x0008, 0x1115};
  seq.vr = VR::SQ;
  DataSet entry;
  entry.put(element({0x0008, 0x0060}, VR::CS, std::vector<std::string>{"MR"}));
  seq.items = {entry};
  ds.put(seq);
  // The item's single element, big endian with an explicit VR.
  const std::string body = u16be(0x0008) + u16be(0x0060) + "CS" + u16be(2) + "MR";
  auto be = write_dataset(ds, *lookup_transfer_syntax(kBigEndian));
  ASSERT_TRUE(be);
  // The sequence and its item both use undefined length, closed by an item delimiter (FFFE,E00D)
  // and a sequence delimiter (FFFE,E0DD), each with length 0; these headers are big endian too.
  EXPECT_EQ(*be, u16be(0x0008) + u16be(0x1115) + "SQ" + u16be(0) + u32be(kUndefinedLength) +
                     u16be(0xFFFE) + u16be(0xE000) + u32be(kUndefinedLength) + body +
                     u16be(0xFFFE) + u16be(0xE00D) + u32be(0) + u16be(0xFFFE) + u16be(0xE0DD) + u32be(0));
  // The same sequence in implicit VR little endian, built from the test-support helpers.
  auto implicit = write_dataset(ds, implicit_vr_little_endian());
  ASSERT_TRUE(implicit);
  EXPECT_EQ(*implicit, u16le(0x0008) + u16le(0x1115) + u32le(kUndefinedLength) + item(kUndefinedLength) +
                           implicit_le(0x0008, 0x0060, "MR") + item_end() + sequence_end());
}

TEST(Writer, EncapsulatedPixelDataGoesOutAsFragments) {
  DataSet ds;
  Element pixels;
  pixels.tag = tags::PixelData;
  pixels.vr = VR::OB;
  pixels.length = kUndefinedLength;
  // One zero 32-bit offset makes a 4-byte offset table. The 3-byte frame is padded to 4, so both
  // items have length 4.
  const std::string offsets = u32le(0), frame = "\xFF\xD8\x01";  // odd: padded with NUL
  pixels.fragments = {Bytes(std::string_view(offsets)), Bytes(std::string_view(frame))};
  ds.put(pixels);
  auto out = write_dataset(ds, *lookup_transfer_syntax(kRLE));
  ASSERT_TRUE(out);
  // Each fragment goes out as an item with its own length, and the fragment list ends with a
  // sequence delimiter.
  EXPECT_EQ(*out, u16le(0x7FE0) + u16le(0x0010) + "OB" + u16le(0) + u32le(kUndefinedLength) + item(4) + offsets +
                      item(4) + frame + '\0' + sequence_end());

  FileObject file;
  file.meta = meta_for(kRLE);
  file.dataset = ds;
  // The strict reader must take the fragments back unchanged.
  EXPECT_EQ(round_trip(file, kRLE), "");
}

TEST(Writer, DeflatedDataSetIsTheRawDeflateOfExplicitLittleEndian) {
  const DataSet ds = built_dataset(false);
  auto plain = write_dataset(ds, explicit_vr_little_endian());
  // The data set is written both plain and deflated, so the two can be compared.
  auto deflated = write_dataset(ds, *lookup_transfer_syntax(kDeflated));
  ASSERT_TRUE(plain && deflated);
  EXPECT_LT(deflated->size(), plain->size());
  // The plain size is given as the size to inflate to, and the stream must report itself complete,
  // so no data is cut off or left over.
  auto inflated = util::inflate_raw(*deflated, plain->size());
  ASSERT_TRUE(inflated && inflated->complete);
  EXPECT_EQ(inflated->bytes, *plain);
}

TEST(Writer, MetaGroupWithGroupLengthAndDefaults) {
  FileMeta meta = meta_for(kImplicit);
  meta.media_storage_sop_instance_uid = "1.2.345";  // odd: NUL padded
  // The meta group is written on its own, in the order its elements are expected below.
  const std::string group = write_meta_group(meta);
  // (0002,0001) holds the two bytes 00 01 as OB. UIDs are NUL-padded to even length, and the
  // version name is padded with a space.
  const std::string body =
      explicit_le(0x0002, 0x0001, "OB", std::string("\0\1", 2), true) +
      explicit_le(0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26)) +
      explicit_le(0x0002, 0x0003, "UI", std::string("1.2.345\0", 8)) +
      explicit_le(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18)) +
      explicit_le(0x0002, 0x0012, "UI", kImplementationClassUID) +
      explicit_le(0x0002, 0x0013, "SH", std::string(kImplementationVersionName) + " ");
  // The group length counts the bytes after the group length element itself.
  EXPECT_EQ(group, explicit_le(0x0002, 0x0000, "UL", u32le(static_cast<std::uint32_t>(body.size()))) + body);

  // Empty SOP class and instance are written, empty; the meta's own
  // implementation wins over the defaults.
  FileMeta bare;
  bare.transfer_syntax = kExplicit;
  // "1.2.3" is padded to 6 bytes, while "PEER_1" is already of even length and gets no pad.
  bare.implementation_class_uid = "1.2.3";
  bare.implementation_version_name = "PEER_1";
  const std::string bare_body =
      explicit_le(0x0002, 0x0001, "OB", std::string("\0\1", 2), true) + explicit_le(0x0002, 0x0002, "UI", "") +
      explicit_le(0x0002, 0x0003, "UI", "") + explicit_le(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20)) +
      explicit_le(0x0002, 0x0012, "UI", std::string("1.2.3\0", 6)) + explicit_le(0x0002, 0x0013, "SH", "PEER_1");
  EXPECT_EQ(write_meta_group(bare),
            explicit_le(0x0002, 0x0000, "UL", u32le(static_cast<std::uint32_t>(bare_body.size()))) + bare_body);
}

TEST(Writer, Part10FileReadsBackWithItsMeta) {
  FileObject file;
  file.meta = meta_for(kBigEndian);
  file.dataset = built_dataset(false);
  auto bytes = write_part10(file.meta, file.dataset);
  ASSERT_TRUE(bytes);
  // A 128-byte zero preamble and "DICM" come before the meta group.
  EXPECT_EQ(bytes->substr(0, 132), std::string(128, '\0') + "DICM");
  // After the prefix come the meta group and then the data set in the file's own syntax, with
  // nothing in between.
  EXPECT_EQ(bytes->substr(132), write_meta_group(file.meta) + *write_dataset(file.dataset, *lookup_transfer_syntax(kBigEndian)));
  auto back = read_part10_strict(*bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->meta.transfer_syntax, kBigEndian);
  EXPECT_EQ(back->meta.media_storage_sop_class_uid, file.meta.media_storage_sop_class_uid);
  EXPECT_EQ(back->meta.implementation_class_uid, kImplementationClassUID);
  EXPECT_EQ(back->meta.implementation_version_name, kImplementationVersionName);
  // The data set read back from an explicit big-endian file is flagged big endian.
  EXPECT_TRUE(back->dataset.big_endian);
}

TEST(Writer, UnknownTransferSyntaxIsAnError) {
  auto out = write_part10(meta_for("1.2.3.4.5"), DataSet{});
  ASSERT_FALSE(out);
  // The message names the UID that was not found.
  EXPECT_EQ(out.error(), "Unknown transfer syntax: 1.2.3.4.5");
}

TEST(Writer, ChangedValuesOfAReadFileInImplicitVR) {
  const std::string source = part10(kExplicit, explicit_le(0x0010, 0x0010, "PN", "OLD^NAME") +
                                                   explicit_le(0x0010, 0x0020, "LO", "ID7 ") +
                                                   explicit_le(0x0028, 0x0010, "US", u16le(64)));
  auto file = from_reader_flexible(source);
  ASSERT_TRUE(file) << file.error();
  // put replaces the element with the same tag, which is why three elements remain after the
  // removal below.
  file->dataset.put(element({0x0010, 0x0010}, VR::PN, std::vector<std::string>{"NEW^NAME^XY"}));
  file->dataset.put(element({0x0028, 0x0010}, VR::US, std::vector<std::int64_t>{1024}));
  // A tag added last still comes first in the output, because the elements are kept in tag order.
  file->dataset.put(element({0x0008, 0x0020}, VR::DA, std::vector<std::string>{"20240101"}));
  file->dataset.remove({0x0010, 0x0020});
  file->meta.transfer_syntax = kImplicit;
  auto bytes = write_part10(file->meta, file->dataset);
  ASSERT_TRUE(bytes);
  // The 11-character name is padded with a space to 12.
  EXPECT_TRUE(bytes->ends_with(implicit_le(0x0008, 0x0020, "20240101") + implicit_le(0x0010, 0x0010, "NEW^NAME^XY ") +
                              implicit_le(0x0028, 0x0010, u16le(1024))));
  auto back = read_part10_strict(*bytes);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->dataset.size(), 3u);
  // The value comes back with its pad space.
  EXPECT_EQ(back->dataset.find({0x0010, 0x0010})->value.view(), "NEW^NAME^XY ");
  EXPECT_EQ(back->dataset.find({0x0010, 0x0010})->vr, VR::PN);
  EXPECT_EQ(back->dataset.find({0x0028, 0x0010})->value.view(), u16le(1024));
}

TEST(Writer, BorrowedValuesAreWrittenByteForByte) {
  // An untouched value with odd content keeps its bytes; only the writer's
  // even-length padding is added.
  const std::string body = explicit_le(0x0008, 0x0060, "CS", "MR") + explicit_le(0x0010, 0x0010, "PN", std::string("A^B\0", 4)) +
                           explicit_le(0x0010, 0x0020, "LO", "XYZ");
  const std::string data = part10(kExplicit, body);
  auto file = from_reader_flexible(data);
  ASSERT_TRUE(file);
  auto out = write_dataset(file->dataset, explicit_vr_little_endian());
  ASSERT_TRUE(out);
  // The NUL inside the untouched PN value is kept as it is, and only "XYZ" gets a space pad.
  EXPECT_EQ(*out, explicit_le(0x0008, 0x0060, "CS", "MR") + explicit_le(0x0010, 0x0010, "PN", std::string("A^B\0", 4)) +
                      explicit_le(0x0010, 0x0020, "LO", "XYZ "));
}

TEST(Writer, LongValueUnderAShortVRGoesOutAsUN) {
  DataSet ds;
  // 70000 bytes is more than a 16-bit length can hold.
  ds.put(element({0x0010, 0x4000}, VR::LT, std::vector<std::string>{std::string(70000, 'x')}));
  auto out = write_dataset(ds, explicit_vr_little_endian());
  ASSERT_TRUE(out);
  // The 12-byte header is the tag (4 bytes), "UN" (2), reserved zeros (2) and a 32-bit length (4).
  EXPECT_EQ(out->substr(0, 12), u16le(0x0010) + u16le(0x4000) + "UN" + u16le(0) + u32le(70000));
  // 70000 is even, so no pad byte follows.
  EXPECT_EQ(out->size(), 12u + 70000u);
}

TEST(Writer, GroupLengthsAreRecomputed) {
  // Stale lengths as read: the sequence and the odd value change the size.
  DataSet ds;
  ds.put(element({0x0008, 0x0000}, VR::UL, std::vector<std::int64_t>{999}));
  ds.put(element({0x0008, 0x0060}, VR::CS, std::vector<std::string>{"CT"}));
  Element seq;
  seq.tag = {0x0008, 0x1115};
  seq.vr = VR::SQ;
  seq.items.resize(1);
  seq.items[0].put(element({0x0020, 0x0000}, VR::UL, std::vector<std::int64_t>{0}));
  seq.items[0].put(element({0x0020, 0x000D}, VR::UI, std::vector<std::string>{"1.2"}));
  ds.put(seq);
  ds.put(element({0x0010, 0x0000}, VR::UL, std::vector<std::int64_t>{1}));
  ds.put(element({0x0010, 0x0010}, VR::PN, std::vector<std::string>{"ODD"}));
  // Inside the item, the recomputed group length is 12, the size of the UI element (4 + 2 + 2 + 4
  // bytes), which replaces the stale 0.
  const std::string inner = u16be(0x0020) + u16be(0x0000) + "UL" + u16be(4) + u32be(12) +
                            u16be(0x0020) + u16be(0x000D) + "UI" + u16be(4) + "1.2" + '\0';
  const std::string group8 = u16be(0x0008) + u16be(0x0060) + "CS" + u16be(2) + "CT" +
                             u16be(0x0008) + u16be(0x1115) + "SQ" + u16be(0) + u32be(kUndefinedLength) +
                             u16be(0xFFFE) + u16be(0xE000) + u32be(kUndefinedLength) + inner +
                             u16be(0xFFFE) + u16be(0xE00D) + u32be(0) + u16be(0xFFFE) + u16be(0xE0DD) + u32be(0);
  // Group 0010 holds only the padded name element, 12 bytes, which replaces the stale 1.
  const std::string group10 = u16be(0x0010) + u16be(0x0010) + "PN" + u16be(4) + "ODD ";
  auto out = write_dataset(ds, *lookup_transfer_syntax(kBigEndian));
  ASSERT_TRUE(out);
  // The group 0008 length covers the whole sequence, delimiters included.
  EXPECT_EQ(*out, u16be(0x0008) + u16be(0x0000) + "UL" + u16be(4) + u32be(group8.size()) + group8 +
                      u16be(0x0010) + u16be(0x0000) + "UL" + u16be(4) + u32be(group10.size()) + group10);
}

TEST(Writer, MetaElementsInTheDataSetAreLeftToTheMetaGroup) {
  DataSet ds;
  // A transfer syntax element inside the data set that conflicts with the meta.
  ds.put(element({0x0002, 0x0010}, VR::UI, std::vector<std::string>{"1.2.840.10008.1.2.2"}));
  ds.put(element({0x0008, 0x0060}, VR::CS, std::vector<std::string>{"CT"}));
  auto bytes = write_part10(meta_for(kExplicit), ds);
  ASSERT_TRUE(bytes);
  auto back = read_part10_strict(*bytes);
  ASSERT_TRUE(back) << back.error();
  // The meta's syntax wins, and the (0002,0010) element from the data set is not written.
  EXPECT_EQ(back->meta.transfer_syntax, kExplicit);
  ASSERT_EQ(back->dataset.size(), 1u);
  EXPECT_EQ(back->dataset.elements()[0].tag, Tag(0x0008, 0x0060));
}

}  // namespace
}  // namespace kiv::dicom
