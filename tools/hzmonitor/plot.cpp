/*
 * Draws a run's readings as a chart and writes it as a PNG or SVG file. DrawPlot picks the cairo
 * surface by the path's ending, Draw paints it, and Append gathers the encoded bytes in one
 * string. NameTitle then inserts the title into those bytes, so it must follow the encoding and
 * come before WriteFile. Nothing touches the disk until the image is complete, so a cairo failure
 * leaves an existing file as it was.
 */
#include "plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "note.h"

namespace {

constexpr double kWidth = 960, kHeight = 480;
constexpr double kLeft = 64, kRight = 24, kTop = 44, kBottom = 44;

// A step for the time axis that gives five to ten ticks.
double TimeStep(double span) {
  // The first step that cuts the span into ten parts or fewer wins: 42 s passes over 2 (21 parts)
  // and takes 5 (8.4). Past 6000 s none does, and half an hour is used.
  for (double step : {0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
    if (span / step <= 10) return step;
  }
  return 1800;
}

std::string TimeLabel(double s) {
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, s == std::floor(s) ? "%.0f s" : "%.1f s", s);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", int(s) / 60, int(s) % 60);
  }
  return text;
}

void Text(cairo_t* cr, double x, double y, const std::string& s, double alignX, double alignY) {
  cairo_text_extents_t e;
  // The extents measure the ink, and the bearings lead from the pen to its corner. An align of 0
  // puts the left or top edge at the point, 0.5 the middle, 1 the right or bottom edge.
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.width * alignX - e.x_bearing, y - e.height * alignY - e.y_bearing);
  cairo_show_text(cr, s.c_str());
}

void Draw(cairo_t* cr, const std::string& title, const std::vector<Reading>& readings) {
  // At least 1, so that X never divides by zero when there are no readings or all are at 0 s.
  double end = 1;
  double lo = 1e9, hi = -1e9;
  for (const Reading& r : readings) {
    end = std::max(end, r.seconds);
    for (double hz : {double(r.hz), r.pitch}) {
      if (hz <= 0) continue;
      lo = std::min(lo, Midi(hz));
      hi = std::max(hi, Midi(hz));
    }
  }
  if (lo > hi) lo = hi = 60;  // no pitch at all: around middle C
  // Whole semitones with room around the notes heard, an octave at least.
  int bottom = static_cast<int>(std::floor(lo)) - 2, top = static_cast<int>(std::ceil(hi)) + 2;
  if (top - bottom < 12) {
    // A lone note 60 gives 58 to 62; grow is 8, so the range becomes 54 to 66.
    int grow = 12 - (top - bottom);
    bottom -= grow / 2;
    top += grow - grow / 2;
  }
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto X = [&](double s) { return kLeft + plotW * s / end; };
  auto Y = [&](double midi) { return kTop + plotH * (top - midi) / (top - bottom); };

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // A line for every semitone, labelled for the natural notes (C and A only when the range is wide).
  const bool wide = top - bottom > 30;
  cairo_set_font_size(cr, 11);
  for (int m = bottom; m <= top; ++m) {
    bool labelled = wide ? (PitchClass(m) == 0 || PitchClass(m) == 9) : Natural(m);
    double grey = m % 12 == 0 ? 0.75 : labelled ? 0.86 : 0.94;
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, kLeft, std::round(Y(m)) + 0.5);
    cairo_line_to(cr, kLeft + plotW, std::round(Y(m)) + 0.5);
    cairo_stroke(cr);
    if (labelled) {
      cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
      Text(cr, kLeft - 8, Y(m), NoteName(m), 1, 0.5);
    }
  }
  const double step = TimeStep(end);
  // The small allowance keeps the last tick when end falls on it but the sum of steps has rounded
  // just past.
  for (double s = 0; s <= end + 1e-9; s += step) {
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_move_to(cr, std::round(X(s)) + 0.5, kTop);
    cairo_line_to(cr, std::round(X(s)) + 0.5, kTop + plotH);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    Text(cr, X(s), kTop + plotH + 8, TimeLabel(s), 0.5, 0);
  }
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  cairo_rectangle(cr, kLeft + 0.5, kTop + 0.5, plotW, plotH);
  cairo_stroke(cr);

  // The pitch's line, joined while the pitch moves by less than a tone (a lone
  // pitch is a short dash), and the dominant frequency's dots over it.
  cairo_save(cr);
  // Dots and dashes at the edges would spill into the margins; the restore below lifts the clip
  // for the title.
  cairo_rectangle(cr, kLeft, kTop, plotW, plotH);
  cairo_clip(cr);
  // Needs i of at least 1. From 440 to 466 Hz is one semitone and joins; 440 to 523 Hz is three
  // and breaks, as does a gap of a second or more.
  auto joined = [&](size_t i) {
    const Reading &a = readings[i - 1], &b = readings[i];
    return a.pitch > 0 && b.pitch > 0 && std::fabs(Midi(a.pitch) - Midi(b.pitch)) < 2 &&
           b.seconds - a.seconds < 1;
  };
  cairo_set_source_rgb(cr, 0.12, 0.40, 0.75);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    if (r.pitch <= 0) continue;
    // Each joined reading draws the segment back to the one before. One that starts a longer run
    // draws nothing itself, as the next reading will reach back to it.
    if (i > 0 && joined(i)) {
      cairo_move_to(cr, X(readings[i - 1].seconds), Y(Midi(readings[i - 1].pitch)));
      cairo_line_to(cr, X(r.seconds), Y(Midi(r.pitch)));
      cairo_stroke(cr);
    } else if (i + 1 == readings.size() || !joined(i + 1)) {
      cairo_move_to(cr, X(r.seconds) - 3, Y(Midi(r.pitch)));
      cairo_line_to(cr, X(r.seconds) + 3, Y(Midi(r.pitch)));
      cairo_stroke(cr);
    }
  }
  cairo_set_source_rgb(cr, 0.93, 0.55, 0.18);
  for (const Reading& r : readings) {
    if (r.hz <= 0) continue;
    cairo_arc(cr, X(r.seconds), Y(Midi(r.hz)), 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_font_size(cr, 14);
  Text(cr, kLeft, kTop / 2, title, 0, 0.5);
  cairo_set_font_size(cr, 11);
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  Text(cr, kLeft + plotW, kTop / 2, "pitch (line) and dominant frequency (dots), 4 readings a second", 1,
       0.5);
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

uint32_t Crc32(const std::string& bytes) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

std::string BigEndian(uint32_t n) {
  return std::string{char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
}

// The title also as the picture's own, for viewers and readers that show it:
// a Title text chunk after the PNG's header chunk, SVG's <title> element.
void NameTitle(std::string* image, const std::string& title, bool svg) {
  if (svg) {
    size_t root = image->find("<svg");
    size_t end = root == std::string::npos ? root : image->find('>', root);
    if (end == std::string::npos) return;
    std::string text;
    for (char c : title) {
      text += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    image->insert(end + 1, "\n<title>" + text + "</title>");
    return;
  }
  // UTF-8, uncompressed, no language.
  std::string chunk = "iTXt" + std::string("Title\0\0\0\0\0", 10) + title;
  // The signature (8), then the header chunk's length (4), type (4), data (13) and checksum (4):
  // 33 bytes, after which a new chunk may stand.
  const size_t afterHeader = 8 + 4 + 4 + 13 + 4;
  if (image->size() < afterHeader) return;
  // The length counts the data without the 4 type bytes, while the checksum covers both. A
  // 16-character title gives a chunk of 30 and a length of 26.
  image->insert(afterHeader, BigEndian(uint32_t(chunk.size() - 4)) + chunk + BigEndian(Crc32(chunk)));
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may fail to reach the disk only here, so the close counts as much as the write.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) *why = std::strerror(errno != 0 ? errno : EIO);
  return ok;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

bool PlotBuiltIn() { return true; }

bool DrawPlot(const std::string& path, const std::string& title, const std::vector<Reading>& readings,
              std::string* why) {
  const bool svg = EndsWith(path, ".svg");
  std::string image;
  cairo_surface_t* surface = svg ? cairo_svg_surface_create_for_stream(Append, &image, kWidth, kHeight)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth), int(kHeight));
  cairo_t* cr = cairo_create(surface);
  Draw(cr, title, readings);
  // A cairo context keeps its first error, so one look after all the drawing is enough; it must
  // come before the destroy.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) {
    if (svg) {
      // The SVG is completed only by finishing the surface; before this, image may hold part of it
      // or nothing.
      cairo_surface_finish(surface);
      status = cairo_surface_status(surface);
    } else {
      status = cairo_surface_write_to_png_stream(surface, Append, &image);
    }
  }
  cairo_surface_destroy(surface);
  // The font caches go too, so that a leak checker sees only what leaks.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    *why = cairo_status_to_string(status);
    return false;
  }
  NameTitle(&image, title, svg);
  return WriteFile(path, image, why);
}
