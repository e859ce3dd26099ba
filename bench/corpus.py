"""Realistic CT and MR headers built with pydicom, for benchmarks and sample files.

Each file carries about 120 elements laid out like a scanner's export: patient,
study, series, equipment, acquisition, image-plane and pixel modules, a few
sequences, and two private blocks. Everything is derived from a seed, so the same
arguments always give the same bytes.

    from corpus import make_ct, make_mr, make_corpus
    data = make_ct(0, seed=1, implicit=True, pixels=64)
    files = make_corpus(2000, pixels=64)
"""

from __future__ import annotations

import datetime as dt
import io
import random
import struct

from pydicom import dcmwrite
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import (
    ExplicitVRLittleEndian,
    ImplicitVRLittleEndian,
    PYDICOM_IMPLEMENTATION_UID,
    generate_uid,
)

CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
MR_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.4"

_FAMILY = ["DOE", "SMITH", "GARCIA", "NGUYEN", "KOWALSKI", "OKAFOR", "TANAKA", "SILVA",
           "JOHANSSON", "MARTIN", "ROSSI", "BECKER", "DUBOIS", "HUGHES", "PATEL", "OLSEN"]
_GIVEN_F = ["JANE", "MARIA", "ANNA", "SOFIA", "AMARA", "YUKI", "LENA", "CLAIRE"]
_GIVEN_M = ["JOHN", "PETER", "LUCAS", "OMAR", "KENJI", "JONAS", "MARCO", "DAVID"]
_MIDDLE = ["", "", "A", "B", "LEE", "MARIE", "J"]
_PREFIX = ["", "", "", "MR", "MS", "DR"]
_PHYSICIANS = ["HOUSE^GREGORY^^DR", "GREY^MEREDITH^^DR", "WATSON^JOHN^H^DR", "QUINN^MICHAELA^^DR"]
_OPERATORS = ["TECH^ANNA", "TECH^BEN", "RT^CARLA", "RT^DIEGO"]


def _rng(seed: int, *parts: object) -> random.Random:
    # String seeds hash through SHA-512, so results do not depend on PYTHONHASHSEED.
    return random.Random(":".join(str(p) for p in (seed, *parts)))


def _uid(seed: int, *parts: object) -> str:
    return generate_uid(entropy_srcs=[str(seed), *(str(p) for p in parts)])


def _ds(value: float) -> str:
    # Scanners write DS with limited precision; 16 characters is the VR's limit.
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text[:16]


def _patient(seed: int, patient: int) -> dict:
    r = _rng(seed, "patient", patient)
    sex = r.choice("FM")
    given = r.choice(_GIVEN_F if sex == "F" else _GIVEN_M)
    parts = [r.choice(_FAMILY), given, r.choice(_MIDDLE), r.choice(_PREFIX)]
    while parts and not parts[-1]:
        parts.pop()  # trailing empty components are trimmed, as scanners do
    birth = dt.date(1940, 1, 1) + dt.timedelta(days=r.randrange(365 * 65))
    return {
        "name": "^".join(parts),
        "id": f"PID{r.randrange(10**7):07d}",
        "sex": sex,
        "birth": birth,
        "weight": round(r.uniform(48, 115), 1),
        "size": round(r.uniform(1.52, 1.95), 2),
    }


def _study(seed: int, study: int) -> dict:
    r = _rng(seed, "study", study)
    day = dt.date(2019, 1, 1) + dt.timedelta(days=r.randrange(365 * 6))
    start = dt.datetime.combine(day, dt.time(7, 0)) + dt.timedelta(seconds=r.randrange(11 * 3600))
    return {
        "uid": _uid(seed, "study", study),
        "start": start,
        "accession": f"ACC{r.randrange(10**8):08d}",
        "id": str(r.randrange(1, 99999)),
        "physician": r.choice(_PHYSICIANS),
        "operator": r.choice(_OPERATORS),
        "tz": r.choice(["+0000", "+0100", "+0200", "-0500"]),
    }


def _date(value: dt.datetime | dt.date) -> str:
    return value.strftime("%Y%m%d")


def _time(value: dt.datetime) -> str:
    return value.strftime("%H%M%S.%f")


def _pixel_bytes(side: int, instance: int) -> bytes:
    count = side * side
    values = [((x * 37 + y * 11 + instance * 5) % 2048) + 24 for y in range(side) for x in range(side)]
    return struct.pack(f"<{count}H", *values)


def _common(ds: Dataset, *, seed: int, series: int, instance: int, modality: str,
            sop_class: str, patient: dict, study: dict, series_desc: str, protocol: str) -> dt.datetime:
    """Fill the modules every image carries; returns the acquisition moment."""
    series_start = study["start"] + dt.timedelta(minutes=4 * (series % 2) + 1)
    acquired = series_start + dt.timedelta(seconds=0.5 * instance)
    created = acquired + dt.timedelta(seconds=3)
    sop_uid = _uid(seed, "sop", modality, series, instance)

    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.InstanceCreationDate = _date(created)
    ds.InstanceCreationTime = _time(created)
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = sop_uid
    ds.StudyDate = _date(study["start"])
    ds.SeriesDate = _date(series_start)
    ds.AcquisitionDate = _date(acquired)
    ds.ContentDate = _date(created)
    ds.AcquisitionDateTime = acquired.strftime("%Y%m%d%H%M%S.%f")
    ds.StudyTime = _time(study["start"])
    ds.SeriesTime = _time(series_start)
    ds.AcquisitionTime = _time(acquired)
    ds.ContentTime = _time(created)
    ds.AccessionNumber = study["accession"]
    ds.Modality = modality
    ds.InstitutionName = "St. Example General Hospital"
    ds.InstitutionAddress = "1 Example Road^^Springfield^^12345^US"
    ds.ReferringPhysicianName = study["physician"]
    ds.TimezoneOffsetFromUTC = study["tz"]
    ds.StudyDescription = f"{'CT' if modality == 'CT' else 'MRI'} {protocol.split()[0].upper()}"
    procedure = Dataset()
    procedure.CodeValue = f"{modality}{series // 2 % 50:03d}"
    procedure.CodingSchemeDesignator = "L"
    procedure.CodeMeaning = ds.StudyDescription
    ds.ProcedureCodeSequence = Sequence([procedure])
    ds.SeriesDescription = series_desc
    ds.InstitutionalDepartmentName = "Radiology"
    ds.PerformingPhysicianName = study["physician"]
    ds.OperatorsName = study["operator"]
    step = Dataset()
    step.ReferencedSOPClassUID = "1.2.840.10008.3.1.2.3.3"
    step.ReferencedSOPInstanceUID = _uid(seed, "pps", series // 2)
    ds.ReferencedPerformedProcedureStepSequence = Sequence([step])
    refs = []
    for k in range(3):
        ref = Dataset()
        ref.ReferencedSOPClassUID = sop_class
        ref.ReferencedSOPInstanceUID = _uid(seed, "localizer", series // 2, k)
        refs.append(ref)
    ds.ReferencedImageSequence = Sequence(refs)

    ds.PatientName = patient["name"]
    ds.PatientID = patient["id"]
    ds.IssuerOfPatientID = "EXAMPLE_HOSPITAL"
    ds.PatientBirthDate = _date(patient["birth"])
    ds.PatientSex = patient["sex"]
    age = (study["start"].date() - patient["birth"]).days // 365
    ds.PatientAge = f"{age:03d}Y"
    ds.PatientSize = _ds(patient["size"])
    ds.PatientWeight = _ds(patient["weight"])
    ds.PatientIdentityRemoved = "NO"

    ds.StudyInstanceUID = study["uid"]
    ds.SeriesInstanceUID = _uid(seed, "series", series)
    ds.StudyID = study["id"]
    ds.SeriesNumber = str(series % 2 + 2)
    ds.AcquisitionNumber = "1"
    ds.InstanceNumber = str(instance + 1)
    ds.FrameOfReferenceUID = _uid(seed, "frame", series // 2)
    ds.PositionReferenceIndicator = ""

    ds.RequestingPhysician = study["physician"]
    ds.RequestedProcedureDescription = ds.StudyDescription
    ds.PerformedProcedureStepStartDate = ds.StudyDate
    ds.PerformedProcedureStepStartTime = ds.StudyTime
    ds.PerformedProcedureStepID = f"PPS{series // 2:05d}"
    ds.PerformedProcedureStepDescription = ds.StudyDescription
    request = Dataset()
    request.RequestedProcedureID = study["accession"]
    request.ScheduledProcedureStepID = f"SPS{series // 2:05d}"
    request.ScheduledProcedureStepDescription = ds.StudyDescription
    ds.RequestAttributesSequence = Sequence([request])
    return acquired


def _image_pixel(ds: Dataset, *, rows: int, columns: int, spacing: float, instance: int,
                 pixels: int, window: tuple[list[float], list[float]]) -> None:
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = pixels or rows
    ds.Columns = pixels or columns
    scale = (rows / pixels) if pixels else 1.0
    ds.PixelSpacing = [_ds(spacing * scale), _ds(spacing * scale)]
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.add_new(0x00280106, "US", 24)  # SmallestImagePixelValue
    ds.add_new(0x00280107, "US", 2071)  # LargestImagePixelValue
    ds.WindowCenter = [_ds(v) for v in window[0]]
    ds.WindowWidth = [_ds(v) for v in window[1]]
    ds.LossyImageCompression = "00"
    if pixels:
        ds.PixelData = _pixel_bytes(pixels, instance)
        ds["PixelData"].VR = "OW"


def ct_dataset(index: int = 0, *, seed: int = 0, series: int = 0, pixels: int = 0) -> Dataset:
    """An axial CT slice: instance `index` of series `series`."""
    patient = _patient(seed, series // 4)
    study = _study(seed, series // 2)
    r = _rng(seed, "ct", series)
    thickness = r.choice([0.625, 1.25, 2.5, 5.0])
    z0 = r.uniform(-400.0, -100.0)
    fov = r.choice([350.0, 400.0, 500.0])
    kernel = r.choice(["STANDARD", "BONE", "SOFT", "LUNG"])
    region = r.choice(["CHEST", "ABDOMEN", "HEAD", "PELVIS"])
    protocol = f"{region.title()} {r.choice(['Routine', 'Contrast', 'Low Dose'])}"

    ds = Dataset()
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    _common(ds, seed=seed, series=series, instance=index, modality="CT",
            sop_class=CT_IMAGE_STORAGE, patient=patient, study=study,
            series_desc=f"{region.title()} {thickness} {kernel}", protocol=protocol)
    ds.Manufacturer = "GE MEDICAL SYSTEMS"
    ds.StationName = f"CT{r.randrange(1, 9):02d}"
    ds.ManufacturerModelName = "Revolution CT"

    ds.BodyPartExamined = region
    ds.ScanOptions = "HELICAL MODE"
    ds.SliceThickness = _ds(thickness)
    ds.KVP = r.choice(["100", "120", "140"])
    ds.DataCollectionDiameter = "500"
    ds.DeviceSerialNumber = f"{r.randrange(10**9):09d}"
    ds.SoftwareVersions = ["revo_ct_22mw.12", "gmp_vct.41"]
    ds.ProtocolName = protocol
    ds.ReconstructionDiameter = _ds(fov)
    ds.DistanceSourceToDetector = "1097.6"
    ds.DistanceSourceToPatient = "625.6"
    ds.GantryDetectorTilt = "0"
    ds.TableHeight = _ds(r.uniform(120, 180))
    ds.RotationDirection = "CW"
    ds.ExposureTime = str(r.choice([500, 700, 1000]))
    ds.XRayTubeCurrent = str(r.randrange(80, 400))
    ds.Exposure = str(r.randrange(5, 60))
    ds.FilterType = "BODY FILTER"
    ds.GeneratorPower = str(r.randrange(20, 80) * 1000)
    ds.FocalSpots = ["0.7", "1.2"]
    ds.ConvolutionKernel = kernel
    ds.PatientPosition = "FFS"
    ds.RevolutionTime = 0.5
    ds.SingleCollimationWidth = 0.625
    ds.TotalCollimationWidth = 40.0
    ds.TableSpeed = 78.75
    ds.TableFeedPerRotation = 39.375
    ds.SpiralPitchFactor = 0.984375
    center = [0.0, round(-r.uniform(150, 200), 3), round(z0, 3)]
    ds.DataCollectionCenterPatient = center
    ds.ReconstructionTargetCenterPatient = center
    ds.ExposureModulationType = "SMART MA"
    ds.CTDIvol = round(r.uniform(3, 20), 4)

    z = z0 + index * thickness
    ds.ImagePositionPatient = [_ds(-fov / 2), _ds(-fov / 2 + 20), _ds(z)]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.SliceLocation = _ds(z)
    ds.ImagesInAcquisition = "200"

    _image_pixel(ds, rows=512, columns=512, spacing=fov / 512, instance=index, pixels=pixels,
                 window=([40, 400], [400, 1500]))
    ds.RescaleIntercept = "-1024"
    ds.RescaleSlope = "1"
    ds.RescaleType = "HU"
    ds.WindowCenterWidthExplanation = ["SOFT TISSUE", "BONE"]

    acqu = ds.private_block(0x0019, "GEMS_ACQU_01", create=True)
    acqu.add_new(0x02, "SL", 888)  # detector channel
    acqu.add_new(0x03, "DS", "1.25")
    acqu.add_new(0x04, "DS", "1.0")
    acqu.add_new(0x0F, "DS", _ds(z0))
    acqu.add_new(0x18, "LO", "S")
    acqu.add_new(0x19, "DS", _ds(z0))
    acqu.add_new(0x1E, "DS", _ds(fov))
    acqu.add_new(0x23, "DS", "39.375")
    acqu.add_new(0x27, "DS", "0.5")
    parm = ds.private_block(0x0043, "GEMS_PARM_01", create=True)
    parm.add_new(0x10, "US", 400)
    parm.add_new(0x12, "SS", [3, 3, 7])
    parm.add_new(0x1E, "DS", _ds(index * 0.5))
    parm.add_new(0x27, "SH", "1.375:1")
    parm.add_new(0x28, "OB", bytes(r.randrange(256) for _ in range(12)))
    parm.add_new(0x31, "DS", ["0", _ds(-r.uniform(10, 30))])
    return ds


def mr_dataset(index: int = 0, *, seed: int = 0, series: int = 0, pixels: int = 0) -> Dataset:
    """A sagittal or axial MR slice: instance `index` of series `series`."""
    patient = _patient(seed, series // 4)
    study = _study(seed, series // 2)
    r = _rng(seed, "mr", series)
    weighting, tr, te, ti = r.choice([
        ("T1", 2300.0, 2.98, 900.0), ("T2", 4500.0, 98.0, None), ("FLAIR", 9000.0, 81.0, 2500.0)])
    thickness = r.choice([1.0, 3.0, 4.0, 5.0])
    region = r.choice(["BRAIN", "KNEE", "LSPINE", "ABDOMEN"])
    protocol = f"{region.title()} {weighting} {'3D' if thickness == 1.0 else 'tra'}"
    field = r.choice([("1.5", "63.6"), ("3", "123.2")])
    matrix = r.choice([256, 320, 384])
    fov = r.choice([220.0, 240.0, 256.0])

    ds = Dataset()
    ds.ImageType = ["ORIGINAL", "PRIMARY", "M", "ND", "NORM"]
    _common(ds, seed=seed, series=series, instance=index, modality="MR",
            sop_class=MR_IMAGE_STORAGE, patient=patient, study=study,
            series_desc=f"{weighting}_{region.lower()}_{'3d' if thickness == 1.0 else 'tra'}",
            protocol=protocol)
    ds.Manufacturer = "SIEMENS"
    ds.StationName = f"MRC{r.randrange(10000, 99999)}"
    ds.ManufacturerModelName = "Prisma" if field[0] == "3" else "Aera"

    ds.BodyPartExamined = region
    ds.ScanningSequence = ["GR", "IR"] if ti else ["SE"]
    ds.SequenceVariant = ["SK", "SP", "MP"] if ti else ["SK", "SP", "OSP"]
    ds.ScanOptions = ["IR"] if ti else ["PFP", "FS"]
    ds.MRAcquisitionType = "3D" if thickness == 1.0 else "2D"
    ds.SequenceName = "*tfl3d1_16ns" if ti else "*tse2d1_15"
    ds.AngioFlag = "N"
    ds.SliceThickness = _ds(thickness)
    ds.RepetitionTime = _ds(tr)
    ds.EchoTime = _ds(te)
    if ti:
        ds.InversionTime = _ds(ti)
    ds.NumberOfAverages = "1"
    ds.ImagingFrequency = field[1]
    ds.ImagedNucleus = "1H"
    ds.EchoNumbers = "1"
    ds.MagneticFieldStrength = field[0]
    ds.SpacingBetweenSlices = _ds(thickness * 1.1)
    ds.NumberOfPhaseEncodingSteps = str(matrix - 16)
    ds.EchoTrainLength = "1" if ti else "15"
    ds.PercentSampling = "100"
    ds.PercentPhaseFieldOfView = "93.75"
    ds.PixelBandwidth = _ds(r.choice([200, 240, 287]))
    ds.DeviceSerialNumber = str(r.randrange(10000, 99999))
    ds.SoftwareVersions = "syngo MR XA30"
    ds.ProtocolName = protocol
    ds.TransmitCoilName = "Body"
    ds.AcquisitionMatrix = [0, matrix, matrix - 16, 0]
    ds.InPlanePhaseEncodingDirection = "ROW"
    ds.FlipAngle = "9" if ti else "150"
    ds.VariableFlipAngleFlag = "N"
    ds.SAR = _ds(r.uniform(0.05, 2.5))
    ds.dBdt = "0"
    ds.PatientPosition = "HFS"

    offset = (index - 20) * thickness * 1.1
    ds.ImagePositionPatient = [_ds(offset), _ds(-fov / 2 + 7.3), _ds(fov / 2 - 12.1)]
    ds.ImageOrientationPatient = ["0", "1", "0", "0", "0", "-1"]
    ds.SliceLocation = _ds(offset)
    ds.ImagesInAcquisition = "176"

    _image_pixel(ds, rows=matrix, columns=matrix, spacing=fov / matrix, instance=index,
                 pixels=pixels, window=([620], [1280]))
    ds.WindowCenterWidthExplanation = "Algo1"

    header = ds.private_block(0x0019, "SIEMENS MR HEADER", create=True)
    header.add_new(0x08, "CS", "IMAGE NUM 4")
    header.add_new(0x09, "LO", "1.0")
    header.add_new(0x0B, "DS", _ds(r.uniform(100, 400)))
    header.add_new(0x0F, "SH", "Normal")
    header.add_new(0x11, "SH", "No")
    header.add_new(0x12, "SL", [0, 0, -1245])
    header.add_new(0x13, "SL", [0, 0, -1245])
    header.add_new(0x14, "IS", ["0", "0", "0"])
    header.add_new(0x15, "FD", [offset, -4.5, 18.25])
    header.add_new(0x18, "IS", "7800")
    csa = ds.private_block(0x0029, "SIEMENS CSA HEADER", create=True)
    csa.add_new(0x08, "CS", "IMAGE NUM 4")
    csa.add_new(0x09, "LO", "20240101")
    csa.add_new(0x10, "OB", b"SV10\x04\x03\x02\x01" + bytes(r.randrange(256) for _ in range(24)))
    csa.add_new(0x18, "CS", "MR")
    csa.add_new(0x19, "LO", "20240101")
    csa.add_new(0x20, "OB", b"SV10\x04\x03\x02\x01" + bytes(16))
    return ds


def to_bytes(ds: Dataset, *, implicit: bool = False, header_only: bool = False) -> bytes:
    """Write `ds` as a Part 10 file; header_only leaves the pixel data out."""
    if header_only and "PixelData" in ds:
        ds = ds.copy()
        del ds.PixelData
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds.file_meta.ImplementationClassUID = PYDICOM_IMPLEMENTATION_UID
    ds.file_meta.ImplementationVersionName = "KIV_BENCH_1"
    buffer = io.BytesIO()
    dcmwrite(buffer, ds, enforce_file_format=True)
    return buffer.getvalue()


def make_ct(index: int = 0, *, seed: int = 0, series: int = 0, implicit: bool = False,
            pixels: int = 0, header_only: bool = False) -> bytes:
    """Part 10 bytes of one CT slice; `pixels` is the side of a 16-bit image (0: none)."""
    ds = ct_dataset(index, seed=seed, series=series, pixels=pixels)
    return to_bytes(ds, implicit=implicit, header_only=header_only)


def make_mr(index: int = 0, *, seed: int = 0, series: int = 0, implicit: bool = False,
            pixels: int = 0, header_only: bool = False) -> bytes:
    """Part 10 bytes of one MR slice; `pixels` is the side of a 16-bit image (0: none)."""
    ds = mr_dataset(index, seed=seed, series=series, pixels=pixels)
    return to_bytes(ds, implicit=implicit, header_only=header_only)


def corpus_layout(n: int, series_length: int = 20):
    """(modality, series, instance, implicit) of each file of make_corpus.

    Series come in studies of two; studies alternate CT and MR, and within a study
    one series is explicit and the other implicit VR, so every mix is covered.
    """
    for i in range(n):
        series, instance = divmod(i, series_length)
        modality = "CT" if series // 2 % 2 == 0 else "MR"
        yield modality, series, instance, series % 2 == 1


def make_corpus(n: int, *, seed: int = 0, pixels: int = 0, series_length: int = 20,
                header_only: bool = False) -> list[bytes]:
    """`n` Part 10 files forming whole series of CT and MR, both VR encodings."""
    files = []
    for modality, series, instance, implicit in corpus_layout(n, series_length):
        make = make_ct if modality == "CT" else make_mr
        files.append(make(instance, seed=seed, series=series, implicit=implicit,
                          pixels=pixels, header_only=header_only))
    return files
