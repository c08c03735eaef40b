#pragma once
// Papers the window tests drop on the window: PDFs whose pages carry their
// text, scans that are only a picture of text, and such pictures alone.
#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::window_test {

inline void write_text(cairo_t* cr, double x, double y, double size, const std::vector<std::string>& lines) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const auto& line : lines) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, line.c_str());
    y += size * 1.5;
  }
}

// An A4 PDF, one page a list of lines, whose text the PDF carries.
inline void make_text_pdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages) {
  cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(pdf);
  for (const auto& lines : pages) {
    write_text(cr, 60, 90, 14, lines);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
}

// A picture of the lines in large print, as a scanner would give them.
inline cairo_surface_t* picture_of(const std::vector<std::string>& lines) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1240, 900);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  write_text(cr, 80, 160, 44, lines);
  cairo_destroy(cr);
  return image;
}

// A scan: one page that is only a picture of the lines.
inline void make_scanned_pdf(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  cairo_surface_t* image = picture_of(lines);
  cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(pdf);
  cairo_scale(cr, 595.0 / 1240, 595.0 / 1240);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(image);
}

}  // namespace tessaly::window_test
