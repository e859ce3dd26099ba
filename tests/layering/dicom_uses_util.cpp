// Compiled as a source of the dicom layer by the Layers.* tests: it builds,
// since util stands below dicom.
#include "kiv/dicom/tag.hpp"
#include "kiv/util/text.hpp"
