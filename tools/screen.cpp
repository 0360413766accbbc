/*
 * Draws one capture with cairo and writes it to a stream as PNG or SVG. Both writers make their
 * own kind of surface and share drawOn, so the two pictures come from the same drawing code. The
 * layout is worked out once from the picture's size, and xOf and yOf map seconds and volts into it
 * for the traces and markers alike. cairo keeps the first error in its objects, so the status is
 * checked at a few points instead of after each call, and a failure becomes a ToolError.
 */
#include "screen.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/units.h"
#include "errors.h"
#include "measurements.h"
#include "quantity.h"

namespace morvane::tool {

namespace {

constexpr Colour kBackground{0.06, 0.07, 0.09};
constexpr Colour kGrid{0.32, 0.34, 0.38};
constexpr Colour kText{0.85, 0.86, 0.88};
constexpr double kScreenCentreCode = 128.0;  // the code at the middle of the screen
// The channel numbers at the left edge: DejaVu Sans Mono advances 0.602 em a
// glyph; numbers that share a height stand apart by most of a glyph.
constexpr double kDigitAdvance = 0.61;
constexpr double kDigitGap = 0.8;    // in glyph widths
constexpr double kNumberSize = 1.8;  // in marker sizes
constexpr int kMostSharing = 4;

// A quantity as the pictures write it: with the micro sign where the
// terminal's text has "u" (the pictures can show any character).
std::string pictureQuantity(double value, const std::string &unit) {
    std::string text = formatQuantity(value, unit);
    const std::size_t space = text.find(' ');
    // The length test makes sure the "u" is a prefix with the whole unit after it: "20 uV" has its
    // space at 2 and 2 + 2 + 1 = 5 characters. A unit that itself begins with "u" stays as it is.
    if (space != std::string::npos && text.compare(space + 1, 1, "u") == 0 &&
        text.size() == space + 2 + unit.size())
        text.replace(space + 1, 1, "\xC2\xB5");  // U+00B5 in UTF-8
    return text;
}

// An eighth of a division, but at least 6 so that the flags stay visible in small pictures. Flags,
// numbers and the left margin are all scaled from it.
double markerSize(double divHeight) {
    return std::max(6.0, divHeight / 8);
}
// From one channel number's left edge to the next one's.
double numberStep(double mark) {
    return kDigitAdvance * kNumberSize * mark * (1.0 + kDigitGap);
}

struct Layout {
    double left, top, width, height;
    double divWidth() const { return width / units::kHorizontalDivs; }
    double divHeight() const { return height / units::kVerticalDivs; }
};

// At 1200 by 800 the grid is 608 high from y = 72, a division is 76 and a marker 9.5. The left
// margin is then 2 * 9.5 + 4 * 18.8 + 4, about 98, which beats the 60 from the width. The right
// side gets the same margin and holds the level marker.
Layout layoutOf(const Screen &screen) {
    const double top = screen.height * 0.09;
    const double bottom = screen.height * 0.15;
    const double height = screen.height - top - bottom;
    // Room at the left for the markers and the numbers of four channels whose zeros coincide.
    const double mark = markerSize(height / units::kVerticalDivs);
    const double marginX = std::max(screen.width * 0.05, 2 * mark + kMostSharing * numberStep(mark) + 4);
    return {marginX, top, screen.width - 2 * marginX, height};
}

void setColour(cairo_t *cr, const Colour &c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void drawGrid(cairo_t *cr, const Layout &l) {
    setColour(cr, kGrid);
    cairo_set_line_width(cr, 1.0);
    const double dash[] = {2.0, 4.0};
    cairo_set_dash(cr, dash, 2, 0);
    // Only the inner lines are dashed; the outer edge is drawn solid at the end. The lines gather
    // in one path that a single stroke draws.
    for (int i = 1; i < units::kHorizontalDivs; ++i) {
        const double x = l.left + i * l.divWidth();
        cairo_move_to(cr, x, l.top);
        cairo_line_to(cr, x, l.top + l.height);
    }
    for (int j = 1; j < units::kVerticalDivs; ++j) {
        const double y = l.top + j * l.divHeight();
        cairo_move_to(cr, l.left, y);
        cairo_line_to(cr, l.left + l.width, y);
    }
    cairo_stroke(cr);
    // The dash pattern stays in the context until it is reset, and would otherwise break up the
    // ticks and the frame.
    cairo_set_dash(cr, nullptr, 0, 0);
    // Five ticks per division along the two centre lines, as on the glass.
    const double cx = l.left + l.width / 2, cy = l.top + l.height / 2;
    for (int i = 0; i <= units::kHorizontalDivs * 5; ++i) {
        const double x = l.left + i * l.divWidth() / 5;
        cairo_move_to(cr, x, cy - 3);
        cairo_line_to(cr, x, cy + 3);
    }
    for (int j = 0; j <= units::kVerticalDivs * 5; ++j) {
        const double y = l.top + j * l.divHeight() / 5;
        cairo_move_to(cr, cx - 3, y);
        cairo_line_to(cr, cx + 3, y);
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, l.left, l.top, l.width, l.height);
    cairo_stroke(cr);
}

// Screen position of a time relative to the trigger and of a channel's volts.
double xOf(const Screen &s, const Layout &l, double seconds) {
    // The time at the left edge: with 50 percent before the trigger and 1 ms per division it is -5
    // ms, so time 0 lands five divisions in, at the middle.
    const double startSeconds = -s.triggerPercent / 100.0 * units::kHorizontalDivs * s.secondsPerDiv;
    return l.left + (seconds - startSeconds) / s.secondsPerDiv * l.divWidth();
}
// A position of 128 puts 0 V at the centre, and a higher one moves the trace up. The divisions are
// subtracted because cairo's y grows downwards: with a grid 608 high from y = 72, 2 V at 1 V per
// division lies at 376 - 152 = 224.
double yOf(const Layout &l, const ChannelRecord &c, double volts) {
    const double divs = volts / c.voltsPerDiv + (c.position - kScreenCentreCode) / units::kCodesPerDiv;
    return l.top + l.height / 2 - divs * l.divHeight();
}

void drawTrace(cairo_t *cr, const Screen &s, const Layout &l, const ChannelRecord &c) {
    // Without samples, count - 1 would be -1 and the clamps below would have their bounds the
    // wrong way round.
    if (c.volts.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, l.left, l.top, l.width, l.height);
    cairo_clip(cr);
    setColour(cr, channelColour(c.channel));
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Only the samples on screen, and one either side so lines run to the edge.
    const double screenSeconds = units::kHorizontalDivs * s.secondsPerDiv;
    const double start = -s.triggerPercent / 100.0 * screenSeconds;
    // Turns the screen's edges into sample indices. With the screen from -5 ms to 5 ms, 10 us per
    // sample and the trigger at index 2000, this gives 1499 and 2501.
    const double firstAt = start / c.secondsPerSample + c.triggerIndex - 1;
    const double lastAt = (start + screenSeconds) / c.secondsPerSample + c.triggerIndex + 1;
    const auto count = static_cast<double>(c.volts.size());
    // Clamped while still a double, since converting a negative value to size_t is undefined. A
    // screen wider than the record thus draws just the samples there are.
    const auto first = static_cast<std::size_t>(std::clamp(std::floor(firstAt), 0.0, count - 1));
    const auto last = static_cast<std::size_t>(std::clamp(std::ceil(lastAt), 0.0, count - 1));
    for (std::size_t i = first; i <= last; ++i) {
        const double x = xOf(s, l, c.timeOf(i)), y = yOf(l, c, c.volts[i]);
        if (i == first)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    // A lone point leaves nothing to stroke, so a half-unit line makes a single sample visible.
    if (first == last) cairo_rel_line_to(cr, 0.5, 0);
    cairo_stroke(cr);
    // Also lifts the clip, which would otherwise cut off the markers and settings drawn outside
    // the grid.
    cairo_restore(cr);
}

void text(cairo_t *cr, double x, double y, const std::string &line, double size, const Colour &colour) {
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    setColour(cr, colour);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, line.c_str());
}

// Sets the size but not the font face, so it measures with the face the last call of text
// selected. drawSettings writes the title before it measures the source line.
double textWidth(cairo_t *cr, const std::string &line, double size) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, line.c_str(), &extents);
    return extents.x_advance;
}

void drawMarkers(cairo_t *cr, const Screen &s, const Layout &l) {
    const double mark = markerSize(l.divHeight());
    // Each trace's zero: a small flag at the left edge in its colour, with
    // its number; numbers of traces that share a zero stand side by side.
    std::vector<double> labelled;
    for (const ChannelRecord &c : s.record.channels) {
        // A zero beyond the screen is held at the nearest edge, so its flag still shows which way
        // the trace lies.
        const double y = std::clamp(yOf(l, c, 0.0), l.top, l.top + l.height);
        setColour(cr, channelColour(c.channel));
        cairo_move_to(cr, l.left - 2 * mark, y - mark);
        cairo_line_to(cr, l.left, y);
        cairo_line_to(cr, l.left - 2 * mark, y + mark);
        cairo_close_path(cr);
        cairo_fill(cr);
        // Counts the numbers already placed within two marker sizes of this height. The first
        // stands one step left of its flag, a second two steps, and so on; four fit in the margin
        // that layoutOf reserves.
        const auto sharing = std::count_if(labelled.begin(), labelled.end(),
                                           [&](double other) { return std::fabs(other - y) < 2 * mark; });
        const double x = l.left - 2 * mark - (static_cast<double>(sharing) + 1) * numberStep(mark);
        text(cr, x, y + mark * 0.6, std::to_string(c.channel), mark * kNumberSize, channelColour(c.channel));
        labelled.push_back(y);
    }
    // The trigger point: a triangle on the top edge; the level: one on the right.
    const double tx = xOf(s, l, 0.0);
    Colour colour{1.0, 0.55, 0.1};
    cairo_move_to(cr, tx - mark, l.top - 2 * mark);
    cairo_line_to(cr, tx + mark, l.top - 2 * mark);
    cairo_line_to(cr, tx, l.top);
    cairo_close_path(cr);
    setColour(cr, colour);
    cairo_fill(cr);
    for (const ChannelRecord &c : s.record.channels) {
        // The level is in the source channel's volts, so it needs that channel's scale. With no
        // source (-1), or a source that is not in the record, no level is drawn.
        if (c.channel != s.triggerSource) continue;
        const double y = std::clamp(yOf(l, c, s.triggerLevelVolts), l.top, l.top + l.height);
        const double right = l.left + l.width;
        cairo_move_to(cr, right + 2 * mark, y - mark);
        cairo_line_to(cr, right, y);
        cairo_line_to(cr, right + 2 * mark, y + mark);
        cairo_close_path(cr);
        setColour(cr, channelColour(c.channel));
        cairo_fill(cr);
        setColour(cr, colour, 0.5);
        const double dash[] = {6.0, 6.0};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, l.left, y);
        cairo_line_to(cr, right, y);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

void drawSettings(cairo_t *cr, const Screen &s, const Layout &l) {
    const double size = std::max(10.0, s.height / 48.0);
    const double line = size * 1.45;
    text(cr, l.left, l.top - line * 1.2, "Morvane", size * 1.1, kText);
    text(cr, l.left + l.width - textWidth(cr, s.source, size), l.top - line * 1.2, s.source, size, kText);
    double y = l.top + l.height + line * 1.3;
    double x = l.left;
    for (const ChannelRecord &c : s.record.channels) {
        // Measured over the whole record, not only the part on screen.
        const Measurements m = measureSignal(c.volts, c.secondsPerSample);
        std::ostringstream label;
        label << "CH" << c.channel << ' ' << pictureQuantity(c.voltsPerDiv, "V") << "/div  "
              << pictureQuantity(m.peakToPeak, "V") << "pp";
        if (m.frequency) label << "  " << pictureQuantity(*m.frequency, "Hz");
        if (c.clipped) label << "  clipped";
        text(cr, x, y, label.str(), size, channelColour(c.channel));
        x += l.width / 2;
        // Labels stand two to a row, each half the grid's width. The 1 taken off absorbs rounding
        // in the two additions.
        if (x >= l.left + l.width - 1) {
            x = l.left;
            y += line;
        }
    }
    // An odd number of channels leaves a half-filled row, and the trigger line must start below
    // it. After an even number the loop has already moved down.
    if (x != l.left) y += line;
    std::ostringstream trigger;
    trigger << pictureQuantity(s.secondsPerDiv, "s") << "/div   trigger ";
    if (s.triggerSource >= 0)
        trigger << "CH" << s.triggerSource;
    else
        trigger << "none";
    const std::size_t samples = s.record.channels.empty() ? 0 : s.record.channels.front().volts.size();
    trigger << ' ' << pictureQuantity(s.triggerLevelVolts, "V") << " rising   "
            << std::lround(s.triggerPercent) << "% before   " << s.triggerMode << "   " << samples
            << " samples";
    text(cr, l.left, y, trigger.str(), size, kText);
}

// Later steps paint over earlier ones: the background first, then the grid, with the traces and
// markers on top.
void draw(cairo_t *cr, const Screen &s) {
    setColour(cr, kBackground);
    cairo_paint(cr);
    const Layout l = layoutOf(s);
    drawGrid(cr, l);
    for (const ChannelRecord &c : s.record.channels) drawTrace(cr, s, l, c);
    drawMarkers(cr, s, l);
    drawSettings(cr, s, l);
}

// Called by cairo with each piece of output. A stream that fails turns into a cairo status, which
// the writers pass to check.
cairo_status_t writeToStream(void *closure, const unsigned char *data, unsigned int length) {
    auto *out = static_cast<std::ostream *>(closure);
    out->write(reinterpret_cast<const char *>(data), length);
    return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void check(cairo_status_t status, const char *what) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw ToolError(std::string("drawing the ") + what + " failed: " + cairo_status_to_string(status));
}

// The context is released on return, before the writer finishes or writes out the surface. Testing
// the status once after draw is enough, because a cairo error stays in the context.
void drawOn(cairo_surface_t *surface, const Screen &screen, const char *what) {
    check(cairo_surface_status(surface), what);
    Context cr(cairo_create(surface));
    check(cairo_status(cr.get()), what);
    draw(cr.get(), screen);
    check(cairo_status(cr.get()), what);
}

}  // namespace

Colour channelColour(int channel) {
    static constexpr std::array<Colour, 4> kColours = {
        {{0.98, 0.84, 0.20}, {0.25, 0.82, 0.92}, {0.92, 0.38, 0.82}, {0.38, 0.88, 0.42}}};
    // The remainder keeps the index inside the table: channel 4 would get the colour of channel 0.
    return kColours[static_cast<std::size_t>(channel) % 4];
}

void writePng(const Screen &screen, std::ostream &out) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen.width, screen.height));
    drawOn(surface.get(), screen, "PNG");
    check(cairo_surface_write_to_png_stream(surface.get(), writeToStream, &out), "PNG");
}

void writeSvg(const Screen &screen, std::ostream &out) {
    Surface surface(cairo_svg_surface_create_for_stream(writeToStream, &out, screen.width, screen.height));
    drawOn(surface.get(), screen, "SVG");
    // The end of the SVG is written only when the surface finishes. Finishing here, before the
    // check, lets a failed write be reported; left to the deleter it would go unnoticed. The
    // stream must live until then.
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), "SVG");
}

}  // namespace morvane::tool
