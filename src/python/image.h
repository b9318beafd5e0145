// Image export from Python: the ImageWriter class, the page functions that export every image
// of the pages they lay out, and the repair of damaged page boxes.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds the class ImageWriter (added by module initialisation itself, after the font group).
void add_image_writer(py::module_& m);

// Adds extract_pages_with_images and extract_pages_with_images_from_path, in that order (part of
// the extraction functions' registration).
void add_pages_with_images(py::module_& m);

// Adds repair_pdf (last of the extraction functions).
void add_repair_pdf(py::module_& m);

}  // namespace kestune::python
