"""Image export from Python: extract_pages_with_images(_from_path), the ImageWriter class and
repair_pdf. Bitmaps are checked pixel by pixel against the values the fixture script drew;
JPEG and JPEG 2000 files must open in Pillow and JBIG2 files must decode with jbig2dec."""
import concurrent.futures
import inspect
import io
import os
import pathlib
import shutil
import subprocess
import sys
import zlib

import pytest
from PIL import Image

# Real files hold images past Pillow's guard against decompression bombs; the ones read here are ours.
Image.MAX_IMAGE_PIXELS = None

import _kestune
from helpers import (FIXTURES, corpus_files, corpus_missing, cpu_time, find_corpus, find_fuzz_cases, fixture_bytes,
                     fixture_path, fuzz_cases_missing)

sys.path.insert(0, FIXTURES)
import make_image_fixtures as fx  # noqa: E402  (the pixel values the fixtures were drawn with)
import make_xobject_fixtures as xfx  # noqa: E402

IMAGES = fixture_path("images", "images.pdf")
COLOUR_SPACES = fixture_path("images", "colour_spaces.pdf")
INDEXED = fixture_path("images", "indexed.pdf")
CCITT_G3 = fixture_path("images", "ccitt_group3.pdf")
JBIG2_FILE = fixture_path("images", "jbig2_file_header.pdf")
TWO_PAGES = fixture_path("images", "two_pages.pdf")
JBIG2 = fixture_path("images", "jbig2.pdf")
BAD_BOXES = fixture_path("images", "bad_boxes.pdf")
LAYOUTS = fixture_path("images", "layouts.pdf")
LONG_NAMES = fixture_path("images", "long_names.pdf")
FAILING_DRAWS = fixture_path("images", "failing_draws.pdf")
READ_AS_WRITTEN = fixture_path("images", "read_as_written.pdf")
CHAINS = fixture_path("images", "chains.pdf")
CRASHERS = os.path.join(os.path.dirname(FIXTURES), "fuzz", "corpus", "crashers")
JBIG2DEC = shutil.which("jbig2dec")
PDFIMAGES = shutil.which("pdfimages")


def gray(path):
    return list(Image.open(path).convert("L").tobytes())


def rgb(im):
    raw = im.convert("RGB").tobytes()
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def bit1_expected(w, h):
    rows = fx.bit1_rows(w, h)
    row = (w + 7) // 8
    return [255 if rows[y * row + x // 8] & (0x80 >> (x % 8)) else 0 for y in range(h) for x in range(w)]


def jbig2_decode(path, out):
    subprocess.run([JBIG2DEC, "-q", "-t", "pbm", "-o", str(out), str(path)], check=True, capture_output=True)
    return Image.open(out).convert("1")


SIGNATURES = [
    ("extract_pages_with_images",
     "(data, output_dir, password='', page_numbers=None, maxpages=0, caching=True, laparams=None, rotation=0)",
     "Extract pages (layout) from PDF bytes while exporting images."),
    ("extract_pages_with_images_from_path",
     "(path, output_dir, password='', page_numbers=None, maxpages=0, caching=True, laparams=None, rotation=0)",
     "Extract pages (layout) from a PDF file path while exporting images."),
    ("repair_pdf", "(data)", "Repair a PDF and return the repaired bytes."),
]


@pytest.mark.parametrize("name,signature,doc", SIGNATURES)
def test_signatures_and_docs(name, signature, doc):
    fn = getattr(_kestune, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ == doc


def test_image_writer_class(tmp_path):
    assert str(inspect.signature(_kestune.ImageWriter.export_image)) == \
        "(self, /, name, stream, srcsize=None, bits=8, colorspace=None)"
    assert str(inspect.signature(_kestune.ImageWriter(str(tmp_path)).export_image)) == \
        "(name, stream, srcsize=None, bits=8, colorspace=None)"
    with pytest.raises(TypeError):
        type("Sub", (_kestune.ImageWriter,), {})


# --- pages with images ---

@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    root = tmp_path_factory.mktemp("export")
    out = root / "a" / "b"  # missing parents are created
    pages = _kestune.extract_pages_with_images_from_path(IMAGES, str(out))
    return root, out, pages


def test_every_image_of_the_page_is_written(exported):
    root, out, pages = exported
    assert len(pages) == 1
    assert sorted(os.listdir(out)) == sorted([
        "page-0000-Gray_1.bmp", "page-0000-GrayPng_2.bmp", "page-0000-GrayLzw_3.bmp", "page-0000-Rgb_4.bmp",
        "page-0000-Bit1_5.bmp", "page-0000-Bit1Png_6.bmp", "page-0000-Cmyk_7.bin", "page-0000-Indexed_8.bmp",
        "page-0000-Fax_9.bmp", "page-0000-Jpeg_10.jpg", "page-0000-FlJpeg_11.jpg", "page-0000-Jpx_12.jp2",
        "page-0000-______evil_13.bmp", "page-0000-inline0_14.bmp"])
    # The name that tried to climb out of the folder stayed in it.
    assert os.listdir(root) == ["a"]
    assert os.listdir(root / "a") == ["b"]


@pytest.mark.parametrize("name,expected", [
    ("page-0000-Gray_1.bmp", list(fx.gray_pixels(5, 3, 1))),
    ("page-0000-GrayPng_2.bmp", list(fx.gray_pixels(7, 4, 2))),
    ("page-0000-GrayLzw_3.bmp", list(fx.gray_pixels(9, 5, 3))),
    ("page-0000-______evil_13.bmp", list(fx.gray_pixels(5, 3, 1))),
    ("page-0000-inline0_14.bmp", [0x10, 0x20, 0x30, 0x40]),
    ("page-0000-Bit1_5.bmp", bit1_expected(10, 3)),
    ("page-0000-Bit1Png_6.bmp", bit1_expected(10, 3)),
])
def test_grey_and_bilevel_bitmaps(exported, name, expected):
    assert gray(exported[1] / name) == expected


def test_rgb_bitmap(exported):
    im = Image.open(exported[1] / "page-0000-Rgb_4.bmp")
    assert im.size == (4, 3)
    raw = fx.rgb_pixels(4, 3)
    assert rgb(im) == [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def test_ccitt_image_is_decoded_before_it_becomes_a_bitmap(exported):
    im = Image.open(exported[1] / "page-0000-Fax_9.bmp")
    assert im.size == (200, 60)
    pbm = fixture_bytes("ccitt", "text.pbm")
    body = pbm[pbm.index(b"\n", 3) + 1:]  # "P4\n200 60\n": the last header line ends before the bits
    expected = [0 if body[y * 25 + x // 8] & (0x80 >> (x % 8)) else 255 for y in range(60) for x in range(200)]
    assert list(im.convert("L").tobytes()) == expected


def test_other_colour_spaces_are_written_as_decoded_bytes(exported):
    out = exported[1]
    assert (out / "page-0000-Cmyk_7.bin").read_bytes() == bytes(range(16))


def test_indexed_image_is_written_as_its_palette_colours(exported):
    # Indices 0, 1, 0 / 1, 0, 1 over the palette red, green.
    im = Image.open(exported[1] / "page-0000-Indexed_8.bmp")
    assert (im.size, im.mode) == ((3, 2), "RGB")
    red, green = (255, 0, 0), (0, 255, 0)
    assert rgb(im) == [red, green, red, green, red, green]


def test_jpeg_and_jpeg2000_are_written_as_they_stand(exported):
    out = exported[1]
    doc = _kestune.PDFDocument(fixture_bytes("images", "images.pdf"))
    jpeg = doc.getobj(19).get_rawdata()
    assert (out / "page-0000-Jpeg_10.jpg").read_bytes() == jpeg
    # Inflated, not decoded: a Flate-wrapped JPEG is the JPEG itself.
    assert (out / "page-0000-FlJpeg_11.jpg").read_bytes() == jpeg
    for name in ("page-0000-Jpeg_10.jpg", "page-0000-FlJpeg_11.jpg", "page-0000-Jpx_12.jp2"):
        im = Image.open(out / name)
        im.load()
        assert im.size == (16, 8)
    assert Image.open(out / "page-0000-Jpx_12.jp2").format == "JPEG2000"


def test_pages_are_those_of_extract_pages(tmp_path):
    data = fixture_bytes("images", "images.pdf")
    with_images = _kestune.extract_pages_with_images(data, str(tmp_path / "x"))
    plain = _kestune.extract_pages(data)

    def shape(pages):
        return [[(type(item).__name__, tuple(round(v, 3) for v in item.bbox)) for item in page] for page in pages]

    assert shape(with_images) == shape(plain)
    rotated = _kestune.extract_pages_with_images(data, str(tmp_path / "y"), rotation=90)
    assert rotated[0].bbox == _kestune.extract_pages(data, rotation=90)[0].bbox == (0.0, 0.0, 792.0, 612.0)


def test_each_page_numbers_its_own_images(tmp_path):
    pages = _kestune.extract_pages_with_images_from_path(TWO_PAGES, str(tmp_path))
    assert len(pages) == 2
    assert sorted(os.listdir(tmp_path)) == ["page-0000-Im1_1.bmp", "page-0001-Im1_1.bmp"]
    assert gray(tmp_path / "page-0001-Im1_1.bmp") == list(fx.gray_pixels(3, 2, 4))
    only_second = tmp_path / "second"
    _kestune.extract_pages_with_images_from_path(TWO_PAGES, str(only_second), page_numbers=[1])
    assert os.listdir(only_second) == ["page-0001-Im1_1.bmp"]


def test_folder_is_created_even_without_images(tmp_path):
    target = tmp_path / "new" / "folder"
    _kestune.extract_pages_with_images_from_path(BAD_BOXES, str(target))
    assert target.is_dir() and os.listdir(target) == []


def test_output_dir_that_is_a_file(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"x")
    with pytest.raises(ValueError, match=r"^Failed to extract pages: io error: "):
        _kestune.extract_pages_with_images_from_path(TWO_PAGES, str(blocker))
    with pytest.raises(ValueError, match=r"^Failed to extract pages: "):
        _kestune.extract_pages_with_images(fixture_bytes("images", "two_pages.pdf"), str(blocker / "sub"))


def test_argument_errors(tmp_path):
    with pytest.raises(TypeError, match="output_dir"):
        _kestune.extract_pages_with_images(fixture_bytes("images", "two_pages.pdf"), bytearray(os.fsencode(tmp_path)))
    with pytest.raises(TypeError, match="output_dir"):
        _kestune.extract_pages_with_images_from_path(TWO_PAGES, 5)
    with pytest.raises(ValueError, match=r"^Failed to (parse|open) PDF"):
        _kestune.extract_pages_with_images(b"not a pdf", str(tmp_path))


@pytest.mark.skipif(JBIG2DEC is None, reason="jbig2dec is not installed")
def test_jbig2_images_with_and_without_globals_decode_alike(tmp_path):
    _kestune.extract_pages_with_images_from_path(JBIG2, str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["page-0000-Split_2.jb2", "page-0000-Whole_1.jb2"]
    whole = jbig2_decode(tmp_path / "page-0000-Whole_1.jb2", tmp_path / "whole.pbm")
    split = jbig2_decode(tmp_path / "page-0000-Split_2.jb2", tmp_path / "split.pbm")
    assert whole.size == (399, 400)
    assert whole.tobytes() == split.tobytes()
    assert whole.getextrema() == (0, 255)  # a picture, not a blank page
    # The globals' two trailing line feeds were dropped: the files hold the same segments.
    assert (tmp_path / "page-0000-Whole_1.jb2").stat().st_size == (tmp_path / "page-0000-Split_2.jb2").stat().st_size


# --- colour spaces, palettes and data written as they stand ---

def by_number(folder):
    """The files of an export by sequence number."""
    return {int(name.rsplit("_", 1)[1].split(".")[0]): name for name in os.listdir(folder)}


def test_colour_spaces_beyond_the_device_spaces_keep_their_samples(tmp_path):
    _kestune.extract_pages_with_images_from_path(COLOUR_SPACES, str(tmp_path))
    # (file, width, height, components, seed of the samples)
    expected = [
        ("page-0000-IccRef_1.bin", 4, 3, 3, 1),
        ("page-0000-IccDirect_2.bin", 4, 3, 3, 2),
        ("page-0000-IccAlt_3.bin", 4, 3, 3, 3),
        ("page-0000-Named_4.bin", 4, 3, 3, 4),
        ("page-0000-Lab_5.bin", 4, 3, 3, 5),
        ("page-0000-DevN_6.bin", 3, 2, 5, 6),
        ("page-0000-Sep_7.bin", 5, 2, 1, 7),
        ("page-0000-InForm_8.bin", 4, 3, 3, 8),  # its space named in the form's resources
        ("page-0000-IccLong_9.bin", 4, 3, 3, 9),  # one sample byte past its bound, cut there
    ]
    assert sorted(os.listdir(tmp_path)) == sorted(name for name, *_ in expected)
    for name, w, h, n, seed in expected:
        assert (tmp_path / name).read_bytes() == fx.colour_samples(w, h, n, seed), name


def unpack_indices(w, h, bits, seed):
    data = fx.index_samples(w, h, bits, seed)
    row = (w * bits + 7) // 8
    return [(data[y * row + x * bits // 8] >> (8 - bits - x * bits % 8)) & ((1 << bits) - 1)
            for y in range(h) for x in range(w)]


def looked_up(indices, table, base):
    entries = [tuple(table[i * base:(i + 1) * base]) for i in range(len(table) // base)]
    picked = [entries[min(i, len(entries) - 1)] for i in indices]
    return [e * 3 if base == 1 else e for e in picked]


# (sequence number, name, width, height, bits, seed of the indices, palette, base components, BMP bits)
INDEXED_PICTURES = [
    (1, "Idx8Rgb", 5, 3, 8, 0, fx.palette(4, 3, 1), 3, 24),
    (2, "Idx4Rgb", 5, 3, 4, 1, fx.palette(16, 3, 2), 3, 24),
    (3, "Idx8Gray", 5, 3, 8, 2, bytes(255 - i for i in range(256)), 1, 8),
    (4, "Idx4Gray", 7, 2, 4, 3, fx.palette(16, 1, 3), 1, 8),
    (5, "Idx2Rgb", 7, 3, 2, 4, fx.palette(4, 3, 4), 3, 24),
    (6, "Idx1Inv", 10, 3, 1, 5, bytes.fromhex("ffffff000000"), 3, 1),
    (7, "Idx1Rgb", 10, 3, 1, 6, bytes.fromhex("ff00000000ff"), 3, 24),
    (8, "IdxGrey", 5, 3, 8, 7, bytes.fromhex("101010808080c0c0c0f0f0f0"), 3, 8),
    (9, "IdxNamed", 5, 3, 8, 8, fx.palette(4, 3, 8), 3, 24),
    (10, "IdxRef", 5, 3, 8, 9, fx.palette(4, 3, 8), 3, 24),
]


@pytest.fixture(scope="module")
def indexed_export(tmp_path_factory):
    out = tmp_path_factory.mktemp("indexed")
    _kestune.extract_pages_with_images_from_path(INDEXED, str(out))
    return out


@pytest.mark.parametrize("seq,name,w,h,bits,seed,table,base,bmp_bits", INDEXED_PICTURES,
                         ids=[case[1] for case in INDEXED_PICTURES])
def test_indexed_images_are_written_as_pictures(indexed_export, seq, name, w, h, bits, seed, table, base, bmp_bits):
    path = indexed_export / ("page-0000-%s_%d.bmp" % (name, seq))
    raw = path.read_bytes()
    assert raw[28] == bmp_bits
    with Image.open(path) as im:
        assert im.size == (w, h)
        assert rgb(im) == looked_up(unpack_indices(w, h, bits, seed), table, base)


def test_indices_without_a_usable_palette_are_written_as_they_stand(indexed_export):
    # A lookup string shorter than its entries, and a base that is neither grey nor RGB.
    assert (indexed_export / "page-0000-IdxShort_11.bin").read_bytes() == fx.index_samples(5, 3, 8, 10)
    assert (indexed_export / "page-0000-IdxIcc_12.bin").read_bytes() == fx.index_samples(5, 3, 8, 11)
    assert len(os.listdir(indexed_export)) == 12


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages is not installed")
def test_indexed_pictures_match_pdfimages(indexed_export, tmp_path):
    subprocess.run([PDFIMAGES, "-png", INDEXED, str(tmp_path / "p")], check=True, capture_output=True)
    listed = subprocess.run([PDFIMAGES, "-list", INDEXED], check=True, capture_output=True, text=True).stdout
    objects = [int(line.split()[10]) for line in listed.splitlines()[2:]]
    checked = 0
    for seq, name, *_ in INDEXED_PICTURES:
        obj = 9 + seq
        # pdfimages writes 1-bit images as bilevel whatever their palette, and does not read
        # IdxNamed's space from the resources.
        if name in ("Idx1Rgb", "IdxNamed"):
            continue
        ours = Image.open(indexed_export / ("page-0000-%s_%d.bmp" % (name, seq))).convert("RGB")
        theirs = Image.open(tmp_path / ("p-%03d.png" % objects.index(obj))).convert("RGB")
        assert ours.tobytes() == theirs.tobytes(), name
        checked += 1
    assert checked == 8


# --- samples in their own layout ---

def inverted(levels):
    return [255 - v for v in levels]


def export_to_folder(tmp_path_factory, path, name):
    out = tmp_path_factory.mktemp(name)
    _kestune.extract_pages_with_images_from_path(path, str(out))
    return out


@pytest.fixture(scope="module")
def layouts_export(tmp_path_factory):
    return export_to_folder(tmp_path_factory, LAYOUTS, "layouts")


def test_every_layout_image_is_written(layouts_export):
    assert sorted(os.listdir(layouts_export)) == sorted([
        "page-0000-GrayTail_1.bmp", "page-0000-RgbTail_2.bmp", "page-0000-LzwTail_3.bmp", "page-0000-RlTail_4.bmp",
        "page-0000-SepGray_5.bin", "page-0000-DevNRgb_6.bin", "page-0000-Rgb1_7.bin", "page-0000-Cmyk1_8.bin",
        "page-0000-GrayInv_9.bmp", "page-0000-RgbInv_10.bmp", "page-0000-Bit1Inv_11.bmp", "page-0000-Mask_12.bmp",
        "page-0000-MaskInv_13.bmp", "page-0000-IdxInv_14.bmp", "page-0000-Idx1Inv_15.bmp",
        "page-0000-GrayHalf_16.bmp"])


def rgb_triples(data):
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


@pytest.mark.parametrize("name,size,expected", [
    # Data that run past the samples (one byte, a predicted row, LZW and RunLength tails).
    ("GrayTail_1", (5, 3), list(fx.gray_pixels(5, 3, 1))),
    ("RgbTail_2", (4, 3), rgb_triples(fx.colour_samples(4, 3, 3, 2))),
    ("LzwTail_3", (9, 5), list(fx.gray_pixels(9, 5, 3))),
    ("RlTail_4", (5, 3), list(fx.gray_pixels(5, 3, 4))),
    # Decode arrays: reversed ranges, a stencil mask as it stands and reversed, an Indexed range.
    ("GrayInv_9", (5, 3), inverted(fx.gray_pixels(5, 3, 7))),
    ("RgbInv_10", (4, 3), [(255 - r, g, 255 - b) for r, g, b in rgb_triples(fx.colour_samples(4, 3, 3, 8))]),
    ("Bit1Inv_11", (10, 3), inverted(bit1_expected(10, 3))),
    ("Mask_12", (10, 3), bit1_expected(10, 3)),
    ("MaskInv_13", (10, 3), inverted(bit1_expected(10, 3))),
    ("IdxInv_14", (7, 3), looked_up([3 - i for i in unpack_indices(7, 3, 2, 9)], fx.palette(4, 3, 9), 3)),
    ("Idx1Inv_15", (10, 3), [0 if i else 255 for i in unpack_indices(10, 3, 1, 10)]),
    ("GrayHalf_16", (5, 3), [(int(v * 0.5 / 255 * 65536) * 255 + 0x8000) >> 16 for v in fx.gray_pixels(5, 3, 11)]),
])
def test_bitmaps_hold_their_samples(layouts_export, name, size, expected):
    with Image.open(layouts_export / ("page-0000-%s.bmp" % name)) as im:
        assert im.size == size
        got = rgb(im) if isinstance(expected[0], tuple) else list(im.convert("L").tobytes())
    assert got == expected


@pytest.mark.parametrize("name,expected", [
    # Colourants over a grey or RGB alternate, and 1-bit samples of three and four components.
    ("SepGray_5.bin", fx.colour_samples(4, 3, 1, 3)),
    ("DevNRgb_6.bin", fx.colour_samples(4, 3, 2, 4)),
    ("Rgb1_7.bin", fx.colour_samples(3, 4, 1, 5)),
    ("Cmyk1_8.bin", fx.colour_samples(4, 4, 1, 6)),
])
def test_samples_no_bitmap_holds_are_written_as_they_decode(layouts_export, name, expected):
    assert (layouts_export / ("page-0000-" + name)).read_bytes() == expected


def negative(data):
    return bytes(255 - b for b in data)


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages is not installed")
def test_layout_bitmaps_match_pdfimages(layouts_export, tmp_path):
    subprocess.run([PDFIMAGES, "-png", LAYOUTS, str(tmp_path / "p")], check=True, capture_output=True)
    checked = 0
    for name in os.listdir(layouts_export):
        if name.endswith(".bmp"):
            seq = int(name.rsplit("_", 1)[1].split(".")[0])
            with Image.open(layouts_export / name) as ours, Image.open(tmp_path / ("p-%03d.png" % (seq - 1))) as theirs:
                expected = theirs.convert("RGB").tobytes()
                # pdfimages writes a stencil mask's samples as they stand, 0 white, whatever its
                # Decode array; the export paints the marked samples black, as a page shows them.
                if name == "page-0000-Mask_12.bmp":
                    expected = negative(expected)
                assert ours.convert("RGB").tobytes() == expected, name
            checked += 1
    assert checked == 12


# Hostile files of the shared fuzz cases (their folder round3): image data one byte long, depths
# and spaces a BMP file cannot hold, long names.
ROUND3 = os.path.join(find_fuzz_cases(), "round3")


@pytest.mark.skipif(not os.path.isdir(ROUND3), reason=fuzz_cases_missing(ROUND3))
@pytest.mark.parametrize("name,written", [
    ("gray8_extra_byte_flate.pdf", "page-0000-Im1_1.bmp"),
    ("gray8_extra_byte_raw.pdf", "page-0000-Im1_1.bmp"),
    ("image-one-extra-byte-dropped.pdf", "page-0000-Im1_1.bmp"),
    ("gray8_decode_inv.pdf", "page-0000-Im1_1.bmp"),
    ("devicen_32_data.pdf", "page-0000-Im1_1.bin"),
    ("sep_rgb_data.pdf", "page-0000-Im1_1.bin"),
    ("rgb_1bit.pdf", "page-0000-Im1_1.bin"),
    ("cmyk_1bit.pdf", "page-0000-Im1_1.bin"),
])
def test_hostile_images_are_written_in_their_layout(tmp_path, name, written):
    path = os.path.join(ROUND3, name)
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    assert os.listdir(tmp_path) == [written]
    doc = _kestune.PDFDocument.from_path(path)
    image = doc.get_page(0).attrs["Resources"]["XObject"]["Im1"]
    if written.endswith(".bin"):
        assert (tmp_path / written).read_bytes() == image.get_data()
    elif PDFIMAGES:
        subprocess.run([PDFIMAGES, "-png", path, str(tmp_path / "p")], check=True, capture_output=True)
        with Image.open(tmp_path / written) as ours, Image.open(tmp_path / "p-000.png") as theirs:
            assert ours.convert("RGB").tobytes() == theirs.convert("RGB").tobytes()


@pytest.mark.skipif(not os.path.isdir(ROUND3), reason=fuzz_cases_missing(ROUND3))
@pytest.mark.parametrize("name", ["image-name-230-bytes-fails-call.pdf", "image-name-300-bytes-fails-call.pdf"])
def test_hostile_long_names_are_cut(tmp_path, name):
    _kestune.extract_pages_with_images_from_path(os.path.join(ROUND3, name), str(tmp_path))
    (written,) = os.listdir(tmp_path)
    assert written.startswith("page-0000-NNNN") and written.endswith("_1.bmp") and len(written) <= 255


# --- data past the samples: a .bin holds at most the samples' size ---

SAMPLE_BOUNDS = fixture_path("images", "sample_bounds.pdf")


@pytest.fixture(scope="module")
def bounds_export(tmp_path_factory):
    return export_to_folder(tmp_path_factory, SAMPLE_BOUNDS, "bounds")


def test_every_bounds_image_is_written(bounds_export):
    expected = ["page-0000-%s_%d.bin" % (entry[0].decode(), i) for i, entry in enumerate(fx.SAMPLE_BOUNDS, 1)]
    assert sorted(os.listdir(bounds_export)) == sorted(expected + ["page-0000-RgbShort_11.bmp"])


@pytest.mark.parametrize("seq,entry", list(enumerate(fx.SAMPLE_BOUNDS, 1)),
                         ids=[entry[0].decode() for entry in fx.SAMPLE_BOUNDS])
def test_bin_holds_at_most_the_samples(bounds_export, seq, entry):
    name, w, h, bits, cs, n, filt, total = entry
    data = fx.bounded_data(w, h, bits, n, total)
    written = (bounds_export / ("page-0000-%s_%d.bin" % (name.decode(), seq))).read_bytes()
    if name == b"Unseen16":
        # Components that cannot be known count as four, at this depth as at every other.
        assert written == data[:fx.samples_size(w, h, bits, 4)]
    else:
        # ceil(width x components x bits / 8) x height, the components of the space: one for a
        # Separation, the colourants of DeviceN, the N of an ICCBased profile, three for Lab.
        assert written == data[:fx.samples_size(w, h, bits, n)]


def test_a_short_rgb_image_keeps_the_channels_it_has(bounds_export):
    # 8 of 12 bytes: the third pixel has red and green, its blue and the fourth pixel are 0.
    r = fx.RGB_SHORT
    with Image.open(bounds_export / "page-0000-RgbShort_11.bmp") as im:
        assert im.size == (4, 1)
        assert rgb(im) == [tuple(r[0:3]), tuple(r[3:6]), (r[6], r[7], 0), (0, 0, 0)]


@pytest.mark.parametrize("data,decode,expected", [
    (bytes([1, 2, 3, 4, 5]), None, [(1, 2, 3), (4, 5, 0)]),
    (bytes([1, 2, 3, 4]), None, [(1, 2, 3), (4, 0, 0)]),
    # The Decode array applies to the components present; the missing one stays 0.
    (bytes([1, 2, 3, 4, 5]), [1, 0, 1, 0, 1, 0], [(254, 253, 252), (251, 250, 0)]),
], ids=["two-of-three", "one-of-three", "decode"])
def test_image_writer_short_rgb_pixels(tmp_path, data, decode, expected):
    w = _kestune.ImageWriter(str(tmp_path))
    stream = _kestune.PDFStream({"Decode": decode} if decode else {}, data)
    assert w.export_image("Short", stream, (2, 1), 8, ["DeviceRGB"]) == "Short_1.bmp"
    with Image.open(tmp_path / "Short_1.bmp") as im:
        assert rgb(im) == expected


# Hostile files of the shared fuzz cases (their folder round4): .bin files past their samples, a
# short last RGB pixel.
ROUND4 = os.path.join(find_fuzz_cases(), "round4")


def first_samples(stream, size):
    """The first `size` bytes the stream's Flate data inflate to (through every layer of a Filter
    array), or its bytes as stored."""
    data = stream.get_rawdata()
    if "Filter" not in stream.attrs:
        return data[:size]
    filters = stream.attrs["Filter"]
    for layer in range(len(filters) if isinstance(filters, list) else 1, 0, -1):
        data = zlib.decompressobj().decompress(data, size if layer == 1 else 1 << 20)
    return data


@pytest.mark.skipif(not os.path.isdir(ROUND4), reason=fuzz_cases_missing(ROUND4))
@pytest.mark.parametrize("name,size", [
    ("images-16bit-5x3-writes-256mib-bin.pdf", 90),  # 5 x 3 RGB at 16 bits, a 256 MiB .bin before
    ("images-4bit-rgb-bin-not-cut.pdf", 24),  # 5 x 3 RGB at 4 bits, 100 bytes before
    ("images-separation-bin-cut-at-4x-samples.pdf", 15),  # 5 x 3 Separation over CMYK, 60 bytes before
])
def test_hostile_bin_holds_the_samples(tmp_path, name, size):
    path = os.path.join(ROUND4, name)
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    assert os.listdir(tmp_path) == ["page-0000-Im_1.bin"]
    image = _kestune.PDFDocument.from_path(path).get_page(0).attrs["Resources"]["XObject"]["Im"]
    written = (tmp_path / "page-0000-Im_1.bin").read_bytes()
    assert len(written) == size
    assert written == first_samples(image, size)


@pytest.mark.skipif(not os.path.isdir(ROUND4), reason=fuzz_cases_missing(ROUND4))
def test_hostile_short_rgb_last_pixel(tmp_path):
    path = os.path.join(ROUND4, "image-rgb-short-last-pixel-channels.pdf")
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    assert os.listdir(tmp_path) == ["page-0000-Im1_1.bmp"]
    data = _kestune.PDFDocument.from_path(path).get_page(0).attrs["Resources"]["XObject"]["Im1"].get_rawdata()
    assert len(data) == 8
    with Image.open(tmp_path / "page-0000-Im1_1.bmp") as im:
        assert rgb(im) == [tuple(data[0:3]), tuple(data[3:6]), (70, 80, 0), (0, 0, 0)]
    assert tuple(data[6:8]) == (70, 80)


# --- what an image names, read where it is drawn; depths no image has ---

DRAWN_WHERE = fixture_path("images", "drawn_where.pdf")


@pytest.fixture(scope="module")
def drawn_export(tmp_path_factory):
    return export_to_folder(tmp_path_factory, DRAWN_WHERE, "drawn")


def test_drawn_images_are_written_as_what_they_name(drawn_export):
    # Bpc0, BpcNeg, Bpc3 and BpcRef0 (a depth no image has) are left out, and numbered not.
    assert sorted(os.listdir(drawn_export)) == sorted([
        "page-0000-inline0_1.bmp", "page-0000-inline1_2.bin", "page-0000-inline2_3.bmp", "page-0000-BpcRef_4.bin",
        "page-0000-SizeRef_5.bin", "page-0000-Icc16_6.bin", "page-0000-Icc8_7.bin", "page-0000-Mask0_8.bmp",
        "page-0000-Jpeg0_9.jpg"])


@pytest.mark.parametrize("name,w,h,bits,n", [
    # A 16-bit image drawn in a form whose resources name its space CS0 DeviceRGB.
    ("inline1_2", 5, 3, 16, 3),
    # BitsPerComponent, and Width and Height, by reference; the N of an ICC profile by reference
    # (at 8 bits a .bin, as with N written in place).
    ("BpcRef_4", 9, 4, 16, 3),
    ("SizeRef_5", 9, 4, 16, 3),
    ("Icc16_6", 5, 3, 16, 3),
    ("Icc8_7", 5, 3, 8, 3),
])
def test_drawn_bin_holds_its_samples(drawn_export, name, w, h, bits, n):
    written = (drawn_export / ("page-0000-%s.bin" % name)).read_bytes()
    size = fx.samples_size(w, h, bits, n)
    assert len(written) == size
    assert written == fx.bounded_data(w, h, bits, n, size + fx.DRAWN_PAST)[:size]


def test_inline_image_in_a_form_takes_the_forms_colour_space(drawn_export):
    # The form names CS1 DeviceGray: its grey levels, as pdfimages writes them.
    assert gray(drawn_export / "page-0000-inline0_1.bmp") == list(fx.GREY_LEVELS)
    # A form without resources runs with the page's, whose CS1 is a red and blue palette (the
    # levels past its last entry take that entry).
    with Image.open(drawn_export / "page-0000-inline2_3.bmp") as im:
        assert rgb(im) == [(255, 0, 0) if v == 0 else (0, 0, 255) for v in fx.GREY_LEVELS]


def test_masks_and_jpeg_keep_their_export_whatever_their_depth(drawn_export):
    assert gray(drawn_export / "page-0000-Mask0_8.bmp") == bit1_expected(10, 3)
    assert (drawn_export / "page-0000-Jpeg0_9.jpg").read_bytes() == fx.jpeg_bytes()


def test_drawn_images_report_what_their_entries_say():
    # LTImage keeps the values written in the dictionary: a reference is no integer there.
    pages = _kestune.extract_pages(fixture_bytes("images", "drawn_where.pdf"))
    images = {}

    def walk(item):
        if isinstance(item, _kestune.LTImage):
            images[item.name] = (item.srcsize, item.bits, item.colorspace)
        elif isinstance(item, _kestune.LTFigure):
            for child in item:
                walk(child)

    for item in pages[0]:
        walk(item)
    assert images["BpcRef"] == ((9, 4), 1, ["DeviceRGB"])
    assert images["SizeRef"] == ((None, None), 16, ["DeviceRGB"])
    assert images["Bpc0"] == ((5, 3), 0, ["DeviceGray"])
    assert images["BpcRef0"] == ((5, 3), 1, ["DeviceGray"])
    assert images["inline1"] == ((5, 3), 16, ["CS0"])


@pytest.mark.parametrize("bits", [0, -1, 3, 12, 32])
def test_image_writer_refuses_a_depth_no_image_has(tmp_path, bits):
    w = _kestune.ImageWriter(str(tmp_path))
    stream = _kestune.PDFStream({"Filter": "FlateDecode"}, zlib.compress(bytes(1 << 20)))
    with pytest.raises(ValueError, match="Failed to export image: decode error: image of %d bits per component" % bits):
        w.export_image("Im", stream, (5, 3), bits, ["DeviceGray"])
    assert os.listdir(tmp_path) == []
    assert w.export_image("Im", stream, (5, 3), 16, ["DeviceGray"]) == "Im_1.bin"
    assert (tmp_path / "Im_1.bin").read_bytes() == bytes(30)


# Hostile files of the shared fuzz cases (their folder round5): values by reference, an inline
# image in a form, a depth of 0.
ROUND5 = os.path.join(find_fuzz_cases(), "round5")


@pytest.mark.skipif(not os.path.isdir(ROUND5), reason=fuzz_cases_missing(ROUND5))
@pytest.mark.parametrize("name,image,size", [
    ("image-inline-in-form-16bit-writes-64mib-bin.pdf", None, 90),  # a 64 MiB .bin before
    ("image-bpc-by-reference-16bit-loses-samples.pdf", "Im1", 216),  # 16 of its 216 bytes before
    ("image-icc-n-by-reference-16bit-writes-256mib-bin.pdf", "Im", 90),  # a 256 MiB .bin before
    ("image-icc-n-by-reference-8bit-bin-not-bmp.pdf", "Im", 45),  # bounded as four components before
])
def test_hostile_bin_of_values_by_reference_holds_the_samples(tmp_path, name, image, size):
    path = os.path.join(ROUND5, name)
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    (written,) = os.listdir(tmp_path)
    assert written.endswith("_1.bin")
    data = (tmp_path / written).read_bytes()
    assert len(data) == size
    if image:
        stream = _kestune.PDFDocument.from_path(path).get_page(0).attrs["Resources"]["XObject"][image]
        assert data == first_samples(stream, size)


@pytest.mark.skipif(not os.path.isdir(ROUND5), reason=fuzz_cases_missing(ROUND5))
def test_hostile_inline_image_in_form_is_grey(tmp_path):
    path = os.path.join(ROUND5, "image-inline-in-form-colour-space-from-page.pdf")
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    assert os.listdir(tmp_path) == ["page-0000-inline0_1.bmp"]
    assert gray(tmp_path / "page-0000-inline0_1.bmp") == [0x00, 0x40, 0x80, 0xFF, 0xFF, 0x80, 0x40, 0x00]


@pytest.mark.skipif(not os.path.isdir(ROUND5), reason=fuzz_cases_missing(ROUND5))
def test_hostile_depth_zero_is_left_out(tmp_path):
    pages = _kestune.extract_pages_with_images_from_path(
        os.path.join(ROUND5, "image-bpc0-gray-writes-256mib-bin.pdf"), str(tmp_path))
    assert os.listdir(tmp_path) == []
    assert len(pages) == 1


# --- parameters read as written: by reference, as whole reals ---

@pytest.fixture(scope="module")
def written_export(tmp_path_factory):
    return export_to_folder(tmp_path_factory, READ_AS_WRITTEN, "written")


def test_images_read_their_parameters_as_written(written_export):
    # WHalf, HBig, BpcBig and BpcHalf (sizes or a depth that are no 32-bit whole number) are
    # left out, and numbered not.
    kept = [n.decode() for n in fx.READ_AS_WRITTEN if n not in fx.LEFT_OUT]
    assert sorted(os.listdir(written_export)) == sorted(
        "page-0000-%s_%d.bmp" % (name, i) for i, name in enumerate(kept, 1))
    with Image.open(written_export / "page-0000-Png_1.bmp") as im:
        assert rgb(im) == [tuple(fx.colour_samples(9, 4, 3, 7)[i:i + 3]) for i in range(0, 108, 3)]
    assert gray(written_export / "page-0000-Gray_7.bmp") == list(fx.gray_pixels(9, 4, 5))


@pytest.mark.parametrize("name,control", [
    ("PngElem_2", "Png_1"),  # DecodeParms [30 0 R]
    ("PngKeys_3", "Png_1"),  # its Predictor and Columns by reference
    ("PngArr_4", "Png_1"),  # DecodeParms 33 0 R, the array [30 0 R]
    ("G4Keys_6", "G4_5"),  # K -1 (Group 4) and Columns by reference
    ("Reals_8", "Gray_7"),  # Width 9.0, Height 4.0 by reference, BitsPerComponent 8.0
    ("MaskHalf_9", None),  # stencil masks of BitsPerComponent 8.5 and 4294967304: 1 bit
    ("MaskBig_10", None),
])
def test_images_written_as_their_control(written_export, name, control):
    written = written_export / ("page-0000-%s.bmp" % name)
    if control:
        assert written.read_bytes() == (written_export / ("page-0000-%s.bmp" % control)).read_bytes()
    else:
        assert gray(written) == bit1_expected(10, 3)


def test_images_report_their_parameters_as_written():
    # LTImage keeps reading integers written in place: a real or a reference is none (bits 1),
    # an integer past 32 bits its low 32 bits.
    pages = _kestune.extract_pages(fixture_bytes("images", "read_as_written.pdf"))
    images = {}

    def walk(item):
        if isinstance(item, _kestune.LTImage):
            images[item.name] = (item.srcsize, item.bits)
        elif isinstance(item, _kestune.LTFigure):
            for child in item:
                walk(child)

    for item in pages[0]:
        walk(item)
    assert images["Reals"] == ((None, None), 1)
    assert images["WHalf"] == ((None, 4), 8)
    assert images["HBig"] == ((9, -(1 << 31)), 8)
    assert images["BpcBig"] == ((9, 4), 1)
    assert images["MaskBig"] == ((10, 3), 8)


# The image reproducers saved among the crashers: each written as its control, or as the
# samples its data hold.
ROUND6_CONTROLS = [
    # DecodeParms 6 0 R of a PNG-predicted image: its predictor was left undone.
    ("image-decodeparms-by-reference-predictor-undone.pdf", "image-decodeparms-direct-control.pdf"),
    # DecodeParms 6 0 R holding K -1: taken for Group 3, a 33-byte .bin of the data as stored.
    ("image-ccitt-g4-decodeparms-by-reference-undecoded.pdf", "image-ccitt-g4-decodeparms-direct-control.pdf"),
    # A stencil mask of BitsPerComponent 8 by reference, and in place: an 8-byte .bin.
    ("image-stencil-mask-bpc8-by-reference-written-as-bin.pdf", "image-stencil-mask-bpc8-written-as-bin.pdf"),
]


@pytest.mark.parametrize("name,control", ROUND6_CONTROLS)
def test_reproducers_are_written_as_their_control(tmp_path, name, control):
    written = {}
    for path in (name, control):
        out = tmp_path / path
        _kestune.extract_pages_with_images_from_path(os.path.join(CRASHERS, path), str(out))
        written[path] = {f: (out / f).read_bytes() for f in os.listdir(out)}
    assert list(written[control]) == ["page-0000-Im1_1.bmp"]
    assert written[name] == written[control]


@pytest.mark.parametrize("name,kind", [
    ("image-real-width-writes-64mib-bin.pdf", "grey"),  # Width 9.0: a 67,108,900-byte .bin
    ("image-real-bpc-read-as-1-bit.pdf", "grey"),  # BitsPerComponent 8.0: a 1-bit picture
    ("image-stencil-mask-bpc8-written-as-bin.pdf", "mask"),  # the control of the table above
    ("image-bpc-past-32-bits-wraps-to-8.pdf", None),  # BitsPerComponent 2^32 + 8: read as 8
])
def test_reproducers_are_written_as_their_samples(tmp_path, name, kind):
    path = os.path.join(CRASHERS, name)
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    if kind is None:
        assert os.listdir(tmp_path) == []
        return
    assert os.listdir(tmp_path) == ["page-0000-Im1_1.bmp"]
    stream = _kestune.PDFDocument.from_path(path).get_page(0).attrs["Resources"]["XObject"]["Im1"]
    with Image.open(tmp_path / "page-0000-Im1_1.bmp") as im:
        if kind == "grey":
            assert (im.mode, im.size) == ("L", (9, 4))
            assert list(im.tobytes()) == list(first_samples(stream, 36))
        else:
            assert (im.mode, im.size) == ("1", (9, 4))
            rows = first_samples(stream, 8)
            assert list(im.convert("L").tobytes()) == [
                255 if rows[y * 2 + x // 8] & (0x80 >> (x % 8)) else 0 for y in range(4) for x in range(9)]


# --- filters in several steps, predictors at every depth, parameters by reference ---

@pytest.fixture(scope="module")
def chains_export(tmp_path_factory):
    return export_to_folder(tmp_path_factory, CHAINS, "chains")


CHAIN_FILES = [n.decode() for n in fx.CHAINS] + ["inline0", "inline1", "inline2"]


def chain_file(folder, name):
    seq = CHAIN_FILES.index(name) + 1
    (found,) = [f for f in os.listdir(folder) if f.startswith("page-0000-%s_%d." % (name, seq))]
    return folder / found


def tiff_samples(name):
    """The samples of a TIFF-predicted image of chains.pdf, as a .bin holds them."""
    (i,) = [i for i, entry in enumerate(fx.TIFF_IMAGES) if entry[0].decode() == name]
    _, w, h, bits, _, n = fx.TIFF_IMAGES[i]
    return fx.level_samples(w, h, bits, n, 15 + i)


def samples_of(path):
    """A bitmap's pixels as samples (grey levels, RGB triples flattened), or a .bin's bytes."""
    if path.suffix == ".bin":
        return path.read_bytes()
    with Image.open(path) as im:
        return im.convert("L" if im.mode in ("1", "L") else "RGB").tobytes()


NOISE = fx.noise_samples(16 * 8 * 3, 1)
PNG_RGB = fx.colour_samples(9, 4, 3, 7)
# One row per kind of fault: the file written for the image, and the samples it must hold (what
# pdfimages writes, and qpdf's --filtered-stream-data for the 16-bit one, which pdfimages 22
# gets wrong).
CHAIN_CASES = [
    # Flate data longer than the samples behind another filter: cut at the samples' size, the
    # last samples lost.
    ("Fl", ".bmp", NOISE),
    ("A85Fl", ".bmp", NOISE),
    ("AHxFl", ".bmp", NOISE),
    ("RLFl", ".bmp", NOISE),
    ("FlFl", ".bmp", NOISE),
    # The TIFF predictor, left applied at every depth but 8.
    ("Tiff1", ".bmp", bytes(255 * v for row in fx.level_values(9, 4, 1, 1, 15) for v in row)),
    ("Tiff2", ".bin", tiff_samples("Tiff2")),
    ("Tiff4", ".bin", tiff_samples("Tiff4")),
    ("Tiff8", ".bmp", tiff_samples("Tiff8")),
    ("Tiff16", ".bin", tiff_samples("Tiff16")),
    ("Tiff4Rgb", ".bin", tiff_samples("Tiff4Rgb")),
    # ImageMask true by reference with a BitsPerComponent of 8: an 8-byte .bin.
    ("MaskRef", ".bmp", bytes(bit1_expected(10, 3))),
    # Filter by reference, or an element of its array: the data as stored in a .bin.
    ("FilterRef", ".bmp", PNG_RGB),
    ("FilterElem", ".bmp", PNG_RGB),
    # An inline image's /DP array: ignored, the picture garbled (inline0 its control, /DP << >>).
    ("inline0", ".bmp", PNG_RGB),
    ("inline1", ".bmp", PNG_RGB),
    ("inline2", ".bmp", PNG_RGB),
]


@pytest.mark.parametrize("name,ext,expected", CHAIN_CASES, ids=[c[0] for c in CHAIN_CASES])
def test_images_decoded_through_every_step(chains_export, name, ext, expected):
    path = chain_file(chains_export, name)
    assert path.suffix == ext
    assert samples_of(path) == expected


@pytest.mark.parametrize("num,name", [(15 + i, entry[0].decode()) for i, entry in enumerate(fx.TIFF_IMAGES)])
def test_stream_data_undoes_the_tiff_predictor_at_every_depth(num, name):
    # The document's own decoding (get_data) undoes it as image export does.
    doc = _kestune.PDFDocument(fixture_bytes("images", "chains.pdf"))
    assert doc.getobj(num).get_data() == tiff_samples(name)

def test_every_chain_image_is_written(chains_export):
    assert len(os.listdir(chains_export)) == len(CHAIN_FILES)
    # A JPEG named by a Filter given by reference is written as it stands.
    with Image.open(chain_file(chains_export, "DctRef")) as im:
        assert (im.format, im.size) == ("JPEG", (16, 8))


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages is not installed")
def test_chain_bitmaps_match_pdfimages(chains_export, tmp_path):
    # pdfimages leaves out the stencil mask of BitsPerComponent 8 ("Bad image parameters") and
    # numbers the others in drawing order.
    subprocess.run([PDFIMAGES, "-png", CHAINS, str(tmp_path / "p")], capture_output=True)
    listed = [n for n in CHAIN_FILES if n != "MaskRef"]
    checked = 0
    for i, name in enumerate(listed):
        path = chain_file(chains_export, name)
        if path.suffix != ".bmp":
            continue
        with Image.open(path) as ours, Image.open(tmp_path / ("p-%03d.png" % i)) as theirs:
            assert ours.convert("RGB").tobytes() == theirs.convert("RGB").tobytes(), name
        checked += 1
    assert checked == 12


# The image reproducers of the shared fuzz cases' seventh round, saved among the crashers: each
# holds the picture its control (or pdfimages) shows.
SAVED_IMAGES_AND_CONTROLS = [
    # 9 x 4 RGB under [/ASCII85Decode /FlateDecode], Flate data of 119 bytes for 108 of samples.
    ("image-a85-flate-tail-cut.pdf", "image-inline-dp-dict-control.pdf"),
    # The same picture under /Filter 9 0 R (FlateDecode), its PNG parameters by reference.
    ("image-filter-by-reference-not-followed.pdf", "image-inline-dp-dict-control.pdf"),
    # The same inline, /F [/Fl] /DP [<< ... >>]; its control /DP << ... >>.
    ("image-inline-dp-array-ignored.pdf", "image-inline-dp-dict-control.pdf"),
    # 4-bit grey under the TIFF predictor; its control the same samples under a PNG predictor.
    ("image-tiff-predictor-gray4-left-applied.pdf", "image-png-predictor-gray4-control.pdf"),
    ("image-noise64-flate-alone-control.pdf", None),
]


@pytest.mark.parametrize("name,control", SAVED_IMAGES_AND_CONTROLS)
def test_saved_image_cases_are_written_as_their_control(tmp_path, name, control):
    written = {}
    for path in (name, control or name):
        out = tmp_path / path
        _kestune.extract_pages_with_images_from_path(os.path.join(CRASHERS, path), str(out))
        (only,) = os.listdir(out)
        written[path] = (os.path.splitext(only)[1], samples_of(out / only))
    assert written[name] == written[control or name]
    if control is None:  # 64 x 64 noise under Flate alone: all of its samples
        stream = _kestune.PDFDocument.from_path(os.path.join(CRASHERS, name)).get_page(0).attrs["Resources"]
        assert written[name] == (".bmp", first_samples(stream["XObject"]["Im1"], 64 * 64 * 3))


def test_a_saved_stencil_mask_by_reference_is_one_bit(tmp_path):
    # /ImageMask 8 0 R (true) with /BitsPerComponent 8: an 8-byte .bin, now the 9 x 4 mask.
    path = os.path.join(CRASHERS, "image-imagemask-by-reference-bpc8-as-bin.pdf")
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    assert os.listdir(tmp_path) == ["page-0000-Im1_1.bmp"]
    rows = _kestune.PDFDocument.from_path(path).get_page(0).attrs["Resources"]["XObject"]["Im1"].get_rawdata()
    with Image.open(tmp_path / "page-0000-Im1_1.bmp") as im:
        assert (im.mode, im.size) == ("1", (9, 4))
        assert list(im.convert("L").tobytes()) == [
            255 if rows[y * 2 + x // 8] & (0x80 >> (x % 8)) else 0 for y in range(4) for x in range(9)]


# --- long names, and images drawn many times ---

def test_long_names_are_cut_to_fit(tmp_path):
    _kestune.extract_pages_with_images_from_path(LONG_NAMES, str(tmp_path))
    # The name part is cut so that the file name fits 255 bytes; numbers keep cut names apart,
    # and a name that fits stays whole.
    cut = 255 - len("page-0000-") - len("_2.bmp")
    expected = ["page-0000-" + "L" * 230 + "_1.bmp", "page-0000-" + ("M" * 290)[:cut] + "_2.bmp",
                "page-0000-" + ("M" * 290)[:cut] + "_3.bmp", "page-0000-" + "S" * 239 + "_4.bmp"]
    assert sorted(os.listdir(tmp_path)) == sorted(expected)
    assert max(len(n) for n in expected) == 255
    for name in expected:
        assert gray(tmp_path / name) == list(fx.gray_pixels(2, 2, 12))
    w = _kestune.ImageWriter(str(tmp_path / "single"))
    assert w.export_image("N" * 400, _kestune.PDFStream({}, b"abc")) == "N" * (255 - len("_1.bin")) + "_1.bin"


def test_an_image_that_fails_is_decoded_once_per_call(tmp_path):
    # 100 draws of an image that decodes for a while and then fails: tried once, not 100 times.
    with cpu_time() as took:
        pages = _kestune.extract_pages_with_images_from_path(FAILING_DRAWS, str(tmp_path))
    assert len([item for item in pages[0] if isinstance(item, _kestune.LTFigure)]) == 100
    assert os.listdir(tmp_path) == []
    assert took.seconds < 20, took.seconds


@pytest.mark.parametrize("name", ["image-export-budget-spent-decodes-every-draw.pdf",
                                  "image-export-refused-image-decoded-every-draw.pdf"])
def test_a_call_past_its_budget_stops_decoding(tmp_path, name):
    # One 245 MB image drawn 200 times: one file, then the budget's error, in seconds.
    with cpu_time() as took:
        with pytest.raises(ValueError, match=r"^Failed to extract pages: io error: image export stopped: "):
            _kestune.extract_pages_with_images_from_path(os.path.join(CRASHERS, name), str(tmp_path))
    assert os.listdir(tmp_path) == ["page-0000-Im1_1.bmp"]
    assert took.seconds < 30, took.seconds


def test_ccitt_group3_is_written_undecoded(tmp_path):
    _kestune.extract_pages_with_images_from_path(CCITT_G3, str(tmp_path))
    strip = fx.g3_strip()
    assert sorted(os.listdir(tmp_path)) == ["page-0000-G3K4_2.bin", "page-0000-G3_1.bin"]
    assert (tmp_path / "page-0000-G3_1.bin").read_bytes() == strip
    assert (tmp_path / "page-0000-G3K4_2.bin").read_bytes() == strip


def test_jbig2_file_is_written_as_it_stands(tmp_path):
    _kestune.extract_pages_with_images_from_path(JBIG2_FILE, str(tmp_path))
    data = _kestune.PDFDocument(fixture_bytes("images", "jbig2_file_header.pdf")).getobj(10).get_rawdata()
    assert data[:8] == b"\x97JB2\r\n\x1a\n"
    assert (tmp_path / "page-0000-File_1.jb2").read_bytes() == data
    if JBIG2DEC:
        im = jbig2_decode(tmp_path / "page-0000-File_1.jb2", tmp_path / "file.pbm")
        assert im.size == (399, 400) and im.getextrema() == (0, 255)


# --- files that cannot be written, and names taken already ---

@pytest.mark.parametrize("source", ["path", "bytes"])
def test_a_file_that_cannot_be_written_ends_the_call(tmp_path, source):
    (tmp_path / "page-0000-Im1_1.bmp").mkdir()  # the first image's name, taken by a folder
    with pytest.raises(ValueError, match=r"^Failed to extract pages: io error: "):
        if source == "path":
            _kestune.extract_pages_with_images_from_path(TWO_PAGES, str(tmp_path))
        else:
            _kestune.extract_pages_with_images(fixture_bytes("images", "two_pages.pdf"), str(tmp_path))


def test_a_folder_that_cannot_be_written_ends_the_call(tmp_path):
    if os.geteuid() != 0:
        folder = tmp_path / "read-only"
        folder.mkdir()
        folder.chmod(0o555)
    elif os.path.isdir("/sys/kernel"):
        folder = "/sys/kernel"  # sysfs refuses new files even to root
    else:
        pytest.skip("no folder this user cannot write into")
    try:
        with pytest.raises(ValueError, match=r"^Failed to extract pages: io error: Permission denied"):
            _kestune.extract_pages_with_images_from_path(TWO_PAGES, str(folder))
    finally:
        if os.geteuid() != 0:
            (tmp_path / "read-only").chmod(0o755)


def test_a_link_under_a_file_name_is_replaced_never_followed(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    os.symlink(victim, out / "page-0000-Im1_1.bmp")
    _kestune.extract_pages_with_images_from_path(TWO_PAGES, str(out))
    assert victim.read_bytes() == b"keep"
    written = out / "page-0000-Im1_1.bmp"
    assert not written.is_symlink()
    assert gray(written) == list(fx.gray_pixels(3, 2, 3))
    assert sorted(os.listdir(out)) == ["page-0000-Im1_1.bmp", "page-0001-Im1_1.bmp"]


# --- ImageWriter ---

def test_image_writer_folder_errors(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"x")
    with pytest.raises(ValueError, match=r"^Failed to create ImageWriter: io error: "):
        _kestune.ImageWriter(str(blocker / "sub"))
    with pytest.raises(TypeError, match="output_dir"):
        _kestune.ImageWriter(bytearray(os.fsencode(tmp_path)))
    nested = tmp_path / "p" / "q"
    _kestune.ImageWriter(str(nested))
    assert nested.is_dir()


def test_image_writer_numbers_its_exports(tmp_path):
    doc = _kestune.PDFDocument(fixture_bytes("images", "images.pdf"))
    w = _kestune.ImageWriter(str(tmp_path))
    jpeg = doc.getobj(19)
    assert w.export_image("Im0", jpeg) == "Im0_1.jpg"
    assert w.export_image("Im0", jpeg) == "Im0_2.jpg"
    assert w.export_image("", doc.getobj(16), (2, 2), 8, ["DeviceCMYK"]) == "image_3.bin"
    assert w.export_image("Gray", doc.getobj(10), srcsize=(5, 3), bits=8, colorspace=("DeviceGray",)) == "Gray_4.bmp"
    assert gray(tmp_path / "Gray_4.bmp") == list(fx.gray_pixels(5, 3, 1))


def test_image_writer_argument_errors(tmp_path):
    doc = _kestune.PDFDocument(fixture_bytes("images", "images.pdf"))
    w = _kestune.ImageWriter(str(tmp_path))
    stream = doc.getobj(10)
    with pytest.raises(TypeError, match="srcsize"):
        w.export_image("a", stream, [5, 3], 8, ["DeviceGray"])
    with pytest.raises(TypeError, match="srcsize"):
        w.export_image("a", stream, (5, 3, 1), 8, ["DeviceGray"])
    with pytest.raises(TypeError, match="colorspace"):
        w.export_image("a", stream, (5, 3), 8, "DeviceRGB")
    with pytest.raises(TypeError, match="stream"):
        w.export_image("a", b"raw", (5, 3), 8, ["DeviceGray"])
    with pytest.raises(TypeError, match="name"):
        w.export_image(b"a", stream)
    with pytest.raises(OverflowError):
        w.export_image("a", stream, (5, 2 ** 31), 8, ["DeviceGray"])
    assert os.listdir(tmp_path) == []  # nothing written, no number used


def test_unfiltered_rgb_stream_becomes_a_24_bit_bitmap(tmp_path):
    w = _kestune.ImageWriter(str(tmp_path))
    pixels = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30])
    stream = _kestune.PDFStream({}, pixels)
    assert w.export_image("Im", stream, (2, 2), 8, ["DeviceRGB"]) == "Im_1.bmp"
    im = Image.open(tmp_path / "Im_1.bmp")
    assert im.mode == "RGB"
    assert rgb(im) == [(255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30)]
    raw = (tmp_path / "Im_1.bmp").read_bytes()
    assert raw[28] == 24 and len(raw) == 54 + 8 * 2


def test_decode_failure_uses_no_number(tmp_path):
    w = _kestune.ImageWriter(str(tmp_path))
    damaged = _kestune.PDFStream({"Filter": _kestune.LIT("FlateDecode")}, b"\x78\x9c\xff\xff\xff\xff")
    with pytest.raises(ValueError, match=r"^Failed to export image: decode error: FlateDecode error: "):
        w.export_image("Big", damaged, (100, 100), 8, ["DeviceRGB"])
    fits = _kestune.PDFStream({"Filter": _kestune.LIT("ASCIIHexDecode")}, b"00" * 30000 + b">")
    assert w.export_image("Big", fits, (100, 100), 8, ["DeviceRGB"]) == "Big_1.bmp"
    assert os.listdir(tmp_path) == ["Big_1.bmp"]


@pytest.mark.parametrize("filters,data", [
    ("ASCIIHexDecode", b"40" * 30001 + b">"),
    ("FlateDecode", zlib.compress(b"\x40" * 30000 + b"trailing bytes")),
    ("RunLengthDecode", b"\x81\x40" * 235 + b"\x80"),  # 30,080 bytes
    ("LZWDecode", fx.lzw_encode(b"\x40" * 30000 + b"trailing bytes")),
])
def test_image_writer_writes_data_that_run_past_the_samples(tmp_path, filters, data):
    # Trailing bytes after a complete image: the samples are written, the rest left.
    w = _kestune.ImageWriter(str(tmp_path))
    stream = _kestune.PDFStream({"Filter": _kestune.LIT(filters)}, data)
    assert w.export_image("Rgb", stream, (100, 100), 8, ["DeviceRGB"]) == "Rgb_1.bmp"
    with Image.open(tmp_path / "Rgb_1.bmp") as im:
        assert im.size == (100, 100) and im.getcolors() == [(10000, (0x40, 0x40, 0x40))]
    # As decoded bytes: up to the bound, the samples' size.
    assert w.export_image("Raw", stream, (100, 100), 8, ["DeviceCMYK"]) == "Raw_2.bin"
    assert (tmp_path / "Raw_2.bin").read_bytes()[:30000] == b"\x40" * 30000
    assert (tmp_path / "Raw_2.bin").stat().st_size <= 40000


def test_failed_write_uses_its_number(tmp_path):
    target = tmp_path / "out"
    w = _kestune.ImageWriter(str(target))
    stream = _kestune.PDFStream({}, b"abc")
    os.rmdir(target)
    with pytest.raises(ValueError, match=r"^Failed to export image: io error: "):
        w.export_image("x", stream)
    os.mkdir(target)
    assert w.export_image("x", stream) == "x_2.bin"


@pytest.mark.parametrize("name,expected", [
    ("../../etc/passwd", "______etc_passwd_1.bin"),
    ("..", "___1.bin"),
    ("/abs", "_abs_1.bin"),
    ("a\x00b", "a_b_1.bin"),
    ("Im 1/\u00e4", "Im_1___1.bin"),
    ("C:\\x", "C__x_1.bin"),
    ("", "image_1.bin"),
])
def test_names_from_the_file_never_leave_the_folder(tmp_path, name, expected):
    out = tmp_path / "out"
    w = _kestune.ImageWriter(str(out))
    assert w.export_image(name, _kestune.PDFStream({}, b"abc")) == expected
    assert os.listdir(out) == [expected]
    assert os.listdir(tmp_path) == ["out"]


@pytest.mark.skipif(JBIG2DEC is None, reason="jbig2dec is not installed")
def test_image_writer_reads_the_colour_space_through_the_document(tmp_path):
    w = _kestune.ImageWriter(str(tmp_path))
    spaces = _kestune.PDFDocument(fixture_bytes("images", "colour_spaces.pdf"))
    # ColorSpace 20 0 R, an ICCBased space of three components.
    assert w.export_image("Icc", spaces.getobj(10), (4, 3), 8, []) == "Icc_1.bin"
    assert (tmp_path / "Icc_1.bin").read_bytes() == fx.colour_samples(4, 3, 3, 1)
    # ColorSpace a reference to an Indexed space over DeviceRGB.
    indexed = _kestune.PDFDocument(fixture_bytes("images", "indexed.pdf"))
    assert w.export_image("Idx", indexed.getobj(19), (5, 3), 8, []) == "Idx_2.bmp"
    with Image.open(tmp_path / "Idx_2.bmp") as im:
        assert rgb(im) == looked_up(unpack_indices(5, 3, 8, 9), fx.palette(4, 3, 8), 3)


def test_image_writer_finds_jbig2_globals_through_the_document(tmp_path):
    doc = _kestune.PDFDocument(fixture_bytes("images", "jbig2.pdf"))
    w = _kestune.ImageWriter(str(tmp_path))
    whole = w.export_image("Whole", doc.getobj(10), (399, 400), 1, ["DeviceGray"])
    split = w.export_image("Split", doc.getobj(11), (399, 400), 1, ["DeviceGray"])
    assert (whole, split) == ("Whole_1.jb2", "Split_2.jb2")
    a = jbig2_decode(tmp_path / whole, tmp_path / "a.pbm")
    b = jbig2_decode(tmp_path / split, tmp_path / "b.pbm")
    assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("obj,control,srcsize,bits,spaces", [
    (11, 10, (9, 4), 8, ["DeviceRGB"]),  # DecodeParms [30 0 R]
    (12, 10, (9, 4), 8, ["DeviceRGB"]),  # its Predictor and Columns by reference
    (13, 10, (9, 4), 8, ["DeviceRGB"]),  # DecodeParms 33 0 R
    (15, 14, (200, 60), 1, ["DeviceGray"]),  # K -1 by reference
])
def test_image_writer_reads_decode_parameters_through_the_document(tmp_path, obj, control, srcsize, bits, spaces):
    doc = _kestune.PDFDocument(fixture_bytes("images", "read_as_written.pdf"))
    w = _kestune.ImageWriter(str(tmp_path))
    assert w.export_image("Control", doc.getobj(control), srcsize, bits, spaces) == "Control_1.bmp"
    assert w.export_image("Im", doc.getobj(obj), srcsize, bits, spaces) == "Im_2.bmp"
    assert (tmp_path / "Im_2.bmp").read_bytes() == (tmp_path / "Control_1.bmp").read_bytes()


@pytest.mark.parametrize("obj,srcsize,bits,spaces,expected", [
    (22, (9, 4), 8, ["DeviceRGB"], PNG_RGB),  # Filter 41 0 R, DecodeParms 42 0 R
    (23, (9, 4), 8, ["DeviceRGB"], PNG_RGB),  # Filter [43 0 R 41 0 R], DecodeParms [null 42 0 R]
    (21, (10, 3), 8, [], bytes(bit1_expected(10, 3))),  # ImageMask 40 0 R, BitsPerComponent 8
], ids=["FilterRef", "FilterElem", "MaskRef"])
def test_image_writer_reads_filter_and_mask_through_the_document(tmp_path, obj, srcsize, bits, spaces, expected):
    doc = _kestune.PDFDocument(fixture_bytes("images", "chains.pdf"))
    w = _kestune.ImageWriter(str(tmp_path))
    assert w.export_image("Im", doc.getobj(obj), srcsize, bits, spaces) == "Im_1.bmp"
    assert samples_of(tmp_path / "Im_1.bmp") == expected

# --- repair_pdf ---

def test_repair_pdf_fixes_inverted_boxes(tmp_path):
    data = fixture_bytes("images", "bad_boxes.pdf")
    repaired = _kestune.repair_pdf(data)
    assert isinstance(repaired, bytes) and len(repaired) == len(data) and repaired != data
    page = _kestune.PDFDocument(repaired).get_page(0)
    assert list(page.mediabox) == [0, 0, 612, 792]
    assert list(page.cropbox) == [10, 20, 500, 700]
    # Every other byte keeps its place, so the cross-reference table still holds.
    assert _kestune.repair_pdf(repaired) == repaired


def test_repair_pdf_inputs(tmp_path):
    data = fixture_bytes("images", "bad_boxes.pdf")
    expected = _kestune.repair_pdf(data)
    assert _kestune.repair_pdf(bytearray(data)) == expected
    assert _kestune.repair_pdf(memoryview(data)) == expected
    assert _kestune.repair_pdf(BAD_BOXES) == expected
    assert _kestune.repair_pdf(pathlib.Path(BAD_BOXES)) == expected
    f = io.BytesIO(b"junk" + data)
    f.seek(4)
    assert _kestune.repair_pdf(f) == expected
    assert f.tell() == 4
    with open(BAD_BOXES, "rb") as fh:
        assert _kestune.repair_pdf(fh) == expected
    valid = fixture_bytes("images", "two_pages.pdf")
    assert _kestune.repair_pdf(valid) == valid
    for bad in (5, None):
        with pytest.raises(TypeError, match=r"^expected bytes-like object, file-like object, or path-like$"):
            _kestune.repair_pdf(bad)
    missing = str(tmp_path / "missing.pdf")
    with pytest.raises(FileNotFoundError, match="No such file or directory: '%s'$" % missing):
        _kestune.repair_pdf(missing)


def test_images_of_forms_under_one_name_are_all_written(tmp_path):
    # The page, the form /Fx and the form its resources call /Fx each draw their own /Im.
    _kestune.extract_pages_with_images_from_path(fixture_path("xobjects", "same_names.pdf"), str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["page-0000-Im_1.bmp", "page-0000-Im_2.bmp", "page-0000-Im_3.bmp"]
    for n, drawn_by in enumerate(["page", "outer", "inner"], 1):
        assert gray(tmp_path / f"page-0000-Im_{n}.bmp") == list(xfx.SAME_NAME_IMAGES[drawn_by])


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages is not installed")
@pytest.mark.parametrize("rel", ["qpdf/nested-form-xobjects.pdf", "qpdf/nested-form-xobjects-inline-images.pdf"])
def test_corpus_images_of_forms_under_one_name_are_all_written(tmp_path, rel):
    path = os.path.join(find_corpus(), rel)
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    _kestune.extract_pages_with_images_from_path(path, str(tmp_path))
    assert pdfimages_per_page(path, "") == {0: 6}
    assert len(os.listdir(tmp_path)) == 6


# --- the corpus ---

# Files whose own image data are broken: the bytes written are the stream's, but no decoder reads them.
BROKEN_SOURCES = {"qpdf/bad-jpeg.pdf", "tabula-java/icdar2013-eu/eu-012.pdf"}


def test_corpus_images_export_and_open(tmp_path):
    rows = [r for r in corpus_files(10000) if "image" in r[4]]
    if not rows:
        pytest.skip(corpus_missing())
    corpus = find_corpus()
    opened = {".jpg": 0, ".jp2": 0, ".jb2": 0, ".bmp": 0}
    for cols in rows:
        rel, password = cols[0], cols[-1]
        out = tmp_path / rel.replace("/", "_")
        try:
            _kestune.extract_pages_with_images_from_path(os.path.join(corpus, rel), str(out), password=password)
        except ValueError:
            pass  # a page that cannot be read ends the call; what was written stays
        if not out.is_dir():
            continue
        for name in os.listdir(out):
            path = out / name
            ext = os.path.splitext(name)[1]
            if ext in (".jpg", ".jp2") and rel not in BROKEN_SOURCES:
                with Image.open(path) as im:
                    im.verify()
                opened[ext] += 1
            elif ext == ".bmp":
                head = path.read_bytes()[:34]
                assert head[:2] == b"BM", (rel, name)
                assert int.from_bytes(head[2:6], "little") == path.stat().st_size, (rel, name)
                opened[ext] += 1
            elif ext == ".jb2" and JBIG2DEC:
                # jbig2dec reads every file whose segments it implements.
                r = subprocess.run([JBIG2DEC, "-q", "-t", "pbm", "-o", os.devnull, str(path)], capture_output=True)
                if r.returncode == 0:
                    opened[ext] += 1
    assert opened[".jpg"] > 50 and opened[".jp2"] > 5 and opened[".bmp"] > 1000
    if JBIG2DEC:
        assert opened[".jb2"] >= 8


# Images that pdfimages lists as `image` and the export writes no file for, by corpus file, each
# for a reason of its own:
CORPUS_IMAGES_NOT_WRITTEN = {
    # drawn by an annotation's appearance, which page extraction does not run
    "format-corpus/govdocs1/195981.pdf": 2,
    "qpdf/form-filled-by-acrobat.pdf": 1,
    # damaged data: Flate data that do not inflate
    "qpdf/damaged-inline-image.pdf": 1,
    "pdf20examples/pdf20-utf8-test.pdf": 1,
}
# pdfimages takes minutes over a decompression bomb: past this it counts as not reading the file.
PDFIMAGES_SECONDS = 10


def pdfimages_per_page(path, password):
    """Images pdfimages lists as `image`, by 0-based page; None when it cannot read the file."""
    for flags in ([["-opw", password], ["-upw", password]] if password else [[]]):
        try:
            r = subprocess.run([PDFIMAGES, "-list", *flags, path], capture_output=True, text=True,
                               timeout=PDFIMAGES_SECONDS)
        except subprocess.TimeoutExpired:
            return None
        if r.returncode == 0:
            counts = {}
            for line in r.stdout.splitlines()[2:]:
                cols = line.split()
                if len(cols) > 2 and cols[2] == "image":
                    counts[int(cols[0]) - 1] = counts.get(int(cols[0]) - 1, 0) + 1
            return counts
    return None


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages is not installed")
def test_corpus_images_listed_by_pdfimages_are_written(tmp_path):
    rows = corpus_files(10000)
    if not rows:
        pytest.skip(corpus_missing())
    corpus = find_corpus()

    def one(cols):
        rel, password = cols[0], cols[-1]
        path = os.path.join(corpus, rel)
        listed = pdfimages_per_page(path, password)
        if not listed:
            return rel, 0, None
        out = tmp_path / rel.replace("/", "_")
        try:
            _kestune.extract_pages_with_images_from_path(path, str(out), password=password)
        except ValueError:
            pass  # a page that cannot be read ends the call; its images are counted missing
        written = {}
        for name in os.listdir(out) if out.is_dir() else []:
            page = int(name.split("-")[1])
            written[page] = written.get(page, 0) + 1
        missing = sum(max(0, n - written.get(page, 0)) for page, n in listed.items())
        return rel, sum(listed.values()), missing

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(one, rows))
    missing = {rel: n for rel, _, n in results if n}
    assert sum(listed for _, listed, _ in results) > 4000
    assert [(listed, n) for rel, listed, n in results if rel == "pdfjs/tracemonkey.pdf"] == [(90, 0)]
    # Fewer is progress; more, or another file, is a loss.
    assert {rel: n for rel, n in missing.items() if n > CORPUS_IMAGES_NOT_WRITTEN.get(rel, 0)} == {}



def pdfimages_entries(path, password):
    """pdfimages' image and stencil entries, as (0-based page, image number, type), and the flags
    that read the file; None when it cannot read it."""
    for flags in ([["-opw", password], ["-upw", password]] if password else [[]]):
        try:
            r = subprocess.run([PDFIMAGES, "-list", *flags, path], capture_output=True, text=True,
                               timeout=PDFIMAGES_SECONDS)
        except subprocess.TimeoutExpired:
            return None
        if r.returncode == 0:
            entries = []
            for line in r.stdout.splitlines()[2:]:
                cols = line.split()
                if len(cols) > 2 and cols[2] in ("image", "stencil"):
                    entries.append((int(cols[0]) - 1, int(cols[1]), cols[2]))
            return entries, flags
    return None


# Bitmaps whose pixels pdfimages gets wrong, by corpus file and file name without the page prefix
# (None: every one of the file), each checked by hand against the image's data:
CORPUS_BITMAPS_PDFIMAGES_MISREADS = {
    # it cannot inflate most of the inline images ("Unknown compression method in flate stream")
    # and writes them blank
    "qpdf/inline-images.pdf": None,
    # 1-bit Indexed images over two colours: written bilevel, their palette left out
    "pdfjs/chrome-text-selection-markedContent.pdf": {"Image35_1.bmp", "Image47_7.bmp", "Image49_8.bmp",
                                                      "Image57_9.bmp", "Image59_10.bmp"},
    # a 1 x 8 2-bit inline Indexed image (indices 1 1 1 1 2 0 1 3) read with its rows out of place
    "pdfjs/TAMReview.pdf": {"inline1_2.bmp"},
    # an inline CCITT stencil mask ("Inline Image Mask") it cannot decode ("Bad two dim code"):
    # written blank
    "pdfjs/images_1bit_grayscale.pdf": {"inline1_5.bmp"},
}


@pytest.mark.skipif(PDFIMAGES is None, reason="pdfimages is not installed")
def test_corpus_bitmaps_and_jpegs_match_pdfimages(tmp_path):
    """Every image the export writes as BMP holds the pixels pdfimages writes for it, and every
    JPEG the bytes pdfimages writes, where both write one. Images are paired by page and order
    on pages where both write as many. pdfimages writes a stencil mask's samples as they stand
    (0 white) whatever its Decode array, the export as the page shows them (marked samples
    black): a mask matches either way."""
    rows = corpus_files(10000)
    if not rows:
        pytest.skip(corpus_missing())
    corpus = find_corpus()

    def one(cols):
        rel, password = cols[0], cols[-1]
        path = os.path.join(corpus, rel)
        listed = pdfimages_entries(path, password)
        if not listed or not listed[0]:
            return rel, 0, 0, []
        entries, flags = listed
        out = tmp_path / rel.replace("/", "_") / "ours"
        try:
            _kestune.extract_pages_with_images_from_path(path, str(out), password=password)
        except ValueError:
            pass
        ours = {}
        for name in sorted(os.listdir(out) if out.is_dir() else [], key=lambda n: int(n.rsplit("_", 1)[1].split(".")[0])):
            ours.setdefault(int(name.split("-")[1]), []).append(name)
        if not any(n.endswith((".bmp", ".jpg")) for names in ours.values() for n in names):
            return rel, 0, 0, []
        theirs_dir = tmp_path / rel.replace("/", "_") / "theirs"
        theirs_dir.mkdir()
        try:
            subprocess.run([PDFIMAGES, "-all", *flags, path, str(theirs_dir / "p")], capture_output=True,
                           timeout=6 * PDFIMAGES_SECONDS)
        except subprocess.TimeoutExpired:
            return rel, 0, 0, []
        # -all writes JPEG data as .jpg, CCITT data as .ccitt (with .params) and most others as .png;
        # -png writes every image as .png.
        theirs = {}
        for n in os.listdir(theirs_dir):
            theirs.setdefault(int(n[2:].split(".")[0]), []).append(n)
        as_png = {}

        def png_of(num):
            if not as_png:
                png_dir = tmp_path / rel.replace("/", "_") / "png"
                png_dir.mkdir()
                subprocess.run([PDFIMAGES, "-png", *flags, path, str(png_dir / "p")], capture_output=True,
                               timeout=6 * PDFIMAGES_SECONDS)
                as_png.update({int(n[2:].split(".")[0]): png_dir / n for n in os.listdir(png_dir)})
            return as_png.get(num)

        misread = CORPUS_BITMAPS_PDFIMAGES_MISREADS.get(rel, set())
        bmps = jpegs = 0
        unlike = []
        for page, names in ours.items():
            on_page = [(num, kind) for p, num, kind in entries if p == page]
            if len(on_page) != len(names):
                continue
            for (num, kind), name in zip(on_page, names):
                other = theirs.get(num, [])
                if name.endswith(".bmp") and other:
                    png = theirs_dir / other[0] if other[0].endswith(".png") else png_of(num)
                    if png is None:
                        continue
                    with Image.open(out / name) as a, Image.open(png) as b:
                        mine, its = a.convert("RGB").tobytes(), b.convert("RGB").tobytes()
                        same = a.size == b.size and (mine == its or (kind == "stencil" and mine == negative(its)))
                    bmps += 1
                    if not same and (misread is None or name.split("-", 2)[2] in misread):
                        continue
                elif name.endswith(".jpg") and len(other) == 1 and other[0].endswith(".jpg"):
                    # pdfimages keeps what lies between the stream's Length and "endstream" (an end
                    # of line or two, a stray NUL).
                    mine, its = (out / name).read_bytes(), (theirs_dir / other[0]).read_bytes()
                    tail = its[len(mine):]
                    same = its.startswith(mine) and len(tail) <= 4 and not tail.strip(b"\r\n\0 ")
                    jpegs += 1
                else:
                    continue
                if not same:
                    unlike.append(name)
        shutil.rmtree(tmp_path / rel.replace("/", "_"))
        return rel, bmps, jpegs, unlike

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(one, rows))
    assert {rel: unlike for rel, _, _, unlike in results if unlike} == {}
    assert sum(bmps for _, bmps, _, _ in results) > 1000
    assert sum(jpegs for _, _, jpegs, _ in results) > 50
