// Compiled as a source of the dicom layer by the Layers.* tests: it must not
// build, since header stands above dicom.
#include "kiv/header/dicom_value.hpp"
