// A small data set with what the de-identification engine must find: a
// sequence of three items (one holding a private block), a private block at
// the top level with an element whose block has no creator, and keywords
// that end in the same letters (PatientID, IssuerOfPatientID).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kiv/deid/target.hpp"
#include "kiv/dicom/create_dcm.hpp"
#include "kiv/dicom/dataset.hpp"
#include "kiv/dicom/writer.hpp"

namespace kiv::testing {

inline void put_text(dicom::DataSet& ds, dicom::Tag tag, dicom::VR vr, std::string text) {
  ASSERT_TRUE(deid::put_value(ds, tag, vr, dicom::PrimitiveValue(std::vector<std::string>{std::move(text)})));
}

inline dicom::DataSet deid_fixture() {
  using dicom::Tag;
  using dicom::VR;
  dicom::DataSet ds;
  put_text(ds, Tag(0x0008, 0x0016), VR::UI, "1.2.840.10008.5.1.4.1.1.2");
  put_text(ds, Tag(0x0008, 0x0018), VR::UI, "1.2.826.0.1.3680043.2.1125.1.11608962641993666");
  put_text(ds, Tag(0x0008, 0x0020), VR::DA, "20200301");
  dicom::Element sequence;
  sequence.tag = Tag(0x0008, 0x1140);  // ReferencedImageSequence
  sequence.vr = VR::SQ;
  for (int i = 0; i < 3; ++i) {
    dicom::DataSet item;
    put_text(item, Tag(0x0008, 0x1150), VR::UI, "1.2.840.10008.5.1.4.1.1.2");
    put_text(item, Tag(0x0008, 0x1155), VR::UI, "1.2.826.0.1.3680043.2.1125.1." + std::to_string(i + 7));
    if (i == 0) {
      put_text(item, Tag(0x0009, 0x0010), VR::LO, "ACME 1.0");
      put_text(item, Tag(0x0009, 0x1011), VR::LO, "inner");
    }
    sequence.items.push_back(std::move(item));
  }
  ds.put(std::move(sequence));
  put_text(ds, Tag(0x0009, 0x0010), VR::LO, "ACME 1.0");
  put_text(ds, Tag(0x0009, 0x1010), VR::LO, "keep me");
  put_text(ds, Tag(0x0009, 0x1011), VR::LO, "drop me");
  put_text(ds, Tag(0x0009, 0x1111), VR::LO, "no creator");
  put_text(ds, Tag(0x0010, 0x0010), VR::PN, "Doe^John");
  put_text(ds, Tag(0x0010, 0x0020), VR::LO, "PID1");
  put_text(ds, Tag(0x0010, 0x0021), VR::LO, "ISSUER");
  put_text(ds, Tag(0x0010, 0x0030), VR::DA, "20200115");
  return ds;
}

// The fixture as a Part 10 file whose meta names its SOP class and instance.
inline std::string deid_fixture_file() {
  dicom::FileMeta meta = dicom::created_file_meta();
  meta.media_storage_sop_instance_uid = "1.2.826.0.1.3680043.2.1125.1.11608962641993666";
  return *dicom::write_part10(meta, deid_fixture());
}

}  // namespace kiv::testing
