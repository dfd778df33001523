// Paint and colour helpers shared by the owner-drawn controls: the vertical
// gradient, two HSL conversions (a byte one on a 240 scale and an integer /
// floating one), lightness adjustments, bevel frames, the parent's background,
// greyed glyphs and the glyph-and-caption layout of flat buttons.
//
// Colours are TColor values: red in the low byte, green in the next, blue in
// the third (written #RRGGBB in comments). A value with the high byte 0xFF is
// a system colour, translated to the application palette by ColorToRGB.
// Every function here is called on the GUI thread only; the pure ones (no
// painter, no palette) may be called from anywhere.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>

class QPainter;
class QWidget;
class QFontMetrics;

using TColor = std::uint32_t;

// Builds a TColor from its channels.
constexpr TColor RGB(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(TColor c) {
  return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(TColor c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int GetBValue(TColor c) {
  return static_cast<int>((c >> 16) & 0xFF);
}

// System colours: the high byte marks them; they follow the application palette.
constexpr TColor clSystemColor = 0xFF000000u;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;
constexpr TColor clFuchsia = 0xFF00FF;

// The current RGB value of a colour (system colours from the palette).
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);  // translates system colours first
TColor FromQColor(const QColor& color);

// Lightness step of derived colours, 0 to 100.
using TAdvColors = int;

enum TFlatButtonLayout { fblGlyphLeft, fblGlyphRight, fblGlyphTop, fblGlyphBottom, fblCenter };
enum TTransparentMode { tmAlways, tmNotFocused, tmNone };
using TNumGlyphs = int;  // 1 to 4

// Modal results handed to the dialog that holds a button.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// Gives a dialog that holds `control` the modal result `result`: a QDialog
// ends with it; a result of mrNone, or a control on no dialog, changes nothing.
void SetFormModalResult(QWidget* control, TModalResult result);

// The one font of every control: the Tahoma look-alike of Debian's
// fonts-wine, 11 pixels per em (8 points at 96 dpi), whose text height is 13
// (TextHeight below). Without that face it falls back to another sans-serif
// and says so once on standard error. Needs a QGuiApplication. Tune the look
// of all controls here.
QFont ControlFont();
// Registers the look-alike face in `file` with the font database and gives
// its family. When the file cannot be loaded it says so on standard error
// and gives the fallback family. ControlFont() calls it once per process.
QString RegisterControlFontFace(const QString& file);

// Height of one line of text in `font` as the controls lay it out: the
// face's Windows ascent plus descent (usWinAscent and usWinDescent at the
// font's pixel size, each rounded), which is 13 for the control font. Qt's
// own line height follows the typographic metrics the face asks for, which
// give 11 there. Every size the controls derive from their font (title
// strips, field heights, caption placement) starts from this. Faces without
// those tables fall back to Qt's height.
int TextHeight(const QFont& font);
// Distance from the top of a line of text in `font` to its baseline, on the
// same terms (the rounded Windows ascent: 11 for the control font).
int TextAscent(const QFont& font);
// Height of `text` formatted by `flags` (Qt::TextFlag and alignment) in the
// width of `bounds`: its number of lines times TextHeight; 0 for no text.
int TextBlockHeight(const QFont& font, const QRect& bounds, int flags, const QString& text);
// Draws `text` with the canvas's font and pen as QPainter::drawText(rect,
// flags, text) would, but with lines TextHeight apart and baselines
// TextAscent below each line's top, so the text fills what TextBlockHeight
// measured. Clipped to `rect` unless Qt::TextDontClip.
void DrawTextBlock(QPainter& canvas, const QRect& rect, int flags, const QString& text);

// ---- Gradient ----

// Colour of row `row` of a vertical gradient of `rows` rows from `top` to
// `bottom` (raw values, no system-colour translation). Row 0 is `top`; the
// bottom colour itself is never reached.
TColor GradientRowColor(TColor top, TColor bottom, int rows, int row);
// Fills `rect` row by row with the gradient; nothing for an empty rectangle.
void FillGradientVertical(QPainter& canvas, const QRect& rect, TColor top, TColor bottom);

// ---- HSL on a 240 scale, bytes ----

struct THsl240 {
  std::uint8_t Hue = 0;
  std::uint8_t Saturation = 0;
  std::uint8_t Lightness = 0;
  bool operator==(const THsl240&) const = default;
};
THsl240 ColorToHsl240(TColor color);
TColor Hsl240ToColor(int hue, int saturation, int lightness);
// Lightness down by `amount` (floor 0) or up by `amount` (cap 255, channels
// above full cut to full).
TColor DarkenColor(TColor color, int amount);
TColor LightenColor(TColor color, int amount);

// ---- Integer and floating HSL ----

extern int HslRangeMax;  // 240

struct THslRange {
  int Hue = 0;
  int Saturation = 0;
  int Lightness = 0;
  bool operator==(const THslRange&) const = default;
};
struct THslFloat {
  double Hue = 0;
  double Saturation = 0;
  double Lightness = 0;
};
int HueComponent(double hue, double m1, double m2);
TColor ColorFromHsl(double hue, double saturation, double lightness);
TColor ColorFromHslRange(int hue, int saturation, int lightness);
THslFloat HslFromColor(TColor color);
THslRange HslRangeFromColor(TColor color);

// Colour derived from `base` lighter (or darker) by `percent` lightness steps
// after a lift of 10; percent 0 gives `fallback`. The lighter result is capped
// at lightness 100 of 240.
TColor DeriveAdvColor(TColor base, TColor fallback, int percent, bool darken);

// ---- Frames, backgrounds, glyphs ----

// `width` nested one-pixel frames inside `rect`: top and left in `topLeft`,
// bottom and right in `bottomRight`.
void DrawBevelFrame(QPainter& canvas, const QRect& rect, TColor topLeft, TColor bottomRight,
                    int width);

// Draws the part of `control`'s parent that lies under it onto `canvas`
// (whose origin is the control's top-left corner). Nothing without a parent.
void PaintParentBackground(const QWidget* control, QPainter& canvas);

// A greyed copy of `source`: face-coloured, with every pixel that is not
// `maskColor` drawn in `shadowColor` and, when `withHighlight`, first in
// `highlightColor` one pixel down and right.
QImage CreateDisabledGlyph(const QImage& source, TColor maskColor, TColor faceColor,
                           bool withHighlight, TColor shadowColor, TColor highlightColor);

// Axis-aligned one-pixel polyline; every segment excludes its end point, so
// the last point of the line is not drawn.
void DrawPolyline(QPainter& canvas, std::initializer_list<QPoint> points, const QColor& color);

// ---- Layout of a glyph and a caption inside a flat button ----

struct TButtonLayout {
  QRect TextBounds;  // where the caption goes
  QPoint GlyphPos;   // top-left corner of the glyph image
};
// `glyphSize` is the size of one image (zero without a glyph); `textSize` the
// single-line size of the caption (zero without one).
TButtonLayout CalcButtonLayout(const QRect& client, QPoint offset, TFlatButtonLayout layout,
                               int spacing, int margin, QSize glyphSize, QSize textSize);
// The same, measuring `caption` as one line of `font` (TextHeight high) and
// one image of a strip of `numGlyphs` in `glyph`.
TButtonLayout CalcButtonLayout(const QFont& font, const QRect& client, QPoint offset,
                               TFlatButtonLayout layout, int spacing, int margin,
                               const QImage& glyph, TNumGlyphs numGlyphs, const QString& caption);
// As above, but with the caption as high as `metrics` says, which can differ
// from TextHeight; kept for callers that hold only metrics.
TButtonLayout CalcButtonLayout(const QFontMetrics& metrics, const QRect& client, QPoint offset,
                               TFlatButtonLayout layout, int spacing, int margin,
                               const QImage& glyph, TNumGlyphs numGlyphs, const QString& caption);
