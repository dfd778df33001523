/*
 * Holds the drawing helpers shared by the controls. It converts between TColor and QColor,
 * resolving system colours through the application palette. It also provides the control font and
 * its line metrics, text blocks laid out with fixed line steps, vertical gradients, two HSL
 * conversions, bevel frames, parent backgrounds, disabled glyphs and glyph-and-caption placement.
 * Line metrics come from the font's own ascent and descent tables when present and are cached per
 * font key; TextHeight, TextBlockHeight and DrawTextBlock all use them, so measured and drawn
 * heights agree. Lighten and darken round-trip a colour through the HSL-240 scale. The control
 * font's family is registered on the first ControlFont call.
 */
#include "controls/hvControlUtilities.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// Scale of the range HSL functions. Saturation and lightness are divided by it and hue by one
// less, so with 240 a hue of 239 means a full turn.
int HslRangeMax = 240;

namespace {

// Round to the nearest integer, halves to even.
int RoundEven(double v) {
  // nearbyint follows the current rounding mode; the default mode rounds halves to even, so 2.5
  // gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(v));
}

QPalette::ColorRole SystemColorRole(TColor color) {
  switch (color) {
    case clBtnFace:
      return QPalette::Button;
    case clBtnShadow:
      return QPalette::Dark;
    case clBtnText:
      return QPalette::ButtonText;
    case clBtnHighlight:
      return QPalette::Light;
    case clHighlight:
      return QPalette::Highlight;
    case clWindow:
      return QPalette::Base;
    case clWindowText:
      return QPalette::Text;
    default:
      return QPalette::Window;
  }
}

// Where the bundled Tahoma-metric face lives on Debian (package fonts-wine);
// fontconfig does not index that folder, so the face is registered by hand.
constexpr const char* kTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";
constexpr int kControlFontPixels = 11;

}  // namespace

// A value without the clSystemColor bits is returned with its top byte masked off. A system colour
// is read from the application palette at call time, so it follows palette changes.
TColor ColorToRGB(TColor color) {
  if ((color & clSystemColor) != clSystemColor) {
    return color & 0xFFFFFF;
  }
  return FromQColor(QGuiApplication::palette().color(SystemColorRole(color)));
}

QColor ToQColor(TColor color) {
  const TColor c = ColorToRGB(color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& color) {
  return RGB(color.red(), color.green(), color.blue());
}

// Does nothing for a null control, for mrNone, or when the control's top-level window is not a
// QDialog. Otherwise QDialog::done hides the dialog and sets result as its result code.
void SetFormModalResult(QWidget* control, TModalResult result) {
  if (control == nullptr || result == mrNone) {
    return;
  }
  if (auto* dialog = qobject_cast<QDialog*>(control->window())) {
    dialog->done(result);
  }
}

// Returns the first family the file provides. A file that cannot be loaded yields no families; the
// call then warns on stderr and returns DejaVu Sans.
QString RegisterControlFontFace(const QString& file) {
  const int id = QFontDatabase::addApplicationFont(file);
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (!families.isEmpty()) {
    return families.first();
  }
  const QString fallback = QStringLiteral("DejaVu Sans");
  // Every size of the controls assumes the look-alike's metrics: say why the
  // layout will look off rather than let it fall back in silence.
  std::fprintf(stderr,
               "controls: cannot load the control font %s (Debian package fonts-wine); "
               "drawing with %s instead\n",
               qPrintable(file), qPrintable(fallback));
  return fallback;
}

QFont ControlFont() {
  // The function-local static runs the registration once, on the first call, so the file is added
  // to the font database only once.
  static const QString family = RegisterControlFontFace(QString::fromLatin1(kTahomaFile));
  QFont font(family);
  font.setPixelSize(kControlFontPixels);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

namespace {

// Ascent is the baseline's distance below a line's top. Height is the step from one line to the
// next.
struct TLineMetrics {
  int Ascent = 0;
  int Height = 0;
};

// Reads a big-endian 16-bit field. The caller must check that offset + 1 lies inside the table.
int Uint16At(const QByteArray& table, int offset) {
  return (static_cast<unsigned char>(table[offset]) << 8) |
         static_cast<unsigned char>(table[offset + 1]);
}

// usWinAscent and usWinDescent of the face `font` resolves to, scaled to its
// whole pixels per em and rounded each; nothing when the face lacks them.
std::optional<TLineMetrics> WindowsLineMetrics(const QFont& font) {
  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray head = raw.fontTable("head");
  const QByteArray os2 = raw.fontTable("OS/2");
  // Byte offsets of the fields read below. The size check requires each two-byte field to fit in
  // its table.
  constexpr int kUnitsPerEm = 18, kWinAscent = 74, kWinDescent = 76;
  if (head.size() < kUnitsPerEm + 2 || os2.size() < kWinDescent + 2) {
    return std::nullopt;
  }
  const int unitsPerEm = Uint16At(head, kUnitsPerEm);
  if (unitsPerEm == 0) {
    return std::nullopt;
  }
  // Pixels per font unit, from the rounded pixel size. Ascent and descent are rounded separately,
  // so Height is a sum of two rounded values. For example, with 11 pixels, 1000 units, ascent 1000
  // and descent 210: ascent 11, descent round(2.31) = 2, Height 13.
  const double scale = qRound(raw.pixelSize()) / static_cast<double>(unitsPerEm);
  const int ascent = qRound(Uint16At(os2, kWinAscent) * scale);
  const int descent = qRound(Uint16At(os2, kWinDescent) * scale);
  // A face reporting zero for both is treated as lacking the fields.
  if (ascent + descent <= 0) {
    return std::nullopt;
  }
  return TLineMetrics{ascent, ascent + descent};
}

TLineMetrics LineMetrics(const QFont& font) {
  // Painting asks for every caption; reading the face's tables each time
  // would be wasted work. The controls use a handful of fonts.
  static QHash<QString, TLineMetrics> known;
  const QString key = font.key();
  if (const auto it = known.constFind(key); it != known.constEnd()) {
    return it.value();
  }
  const QFontMetrics qt(font);
  // Qt's ascent and height stand in when the face has no usable tables.
  const TLineMetrics metrics =
      WindowsLineMetrics(font).value_or(TLineMetrics{qt.ascent(), qt.height()});
  // The cache is emptied whole at 64 entries, which bounds its size. Dropped fonts are measured
  // again on their next use.
  if (known.size() >= 64) {
    known.clear();
  }
  known.insert(key, metrics);
  return metrics;
}

// `text` broken into lines as QPainter::drawText breaks it for `flags` in
// `width` (line breaks, word wrap, tabs, the "&" accelerator), each line
// placed TextHeight below the one before with its baseline TextAscent below
// the line's top.
class TTextBlock {
 public:
  // Shown must run before the underline ranges are built, because it is what fills FUnderlined.
  TTextBlock(const QFont& font, int width, int flags, const QString& text,
             Qt::LayoutDirection direction) {
    const TLineMetrics metrics = LineMetrics(font);
    FLayout = std::make_unique<QTextLayout>(Shown(flags, text), font);
    // Only horizontal alignment goes to the layout. DrawTextBlock applies vertical placement
    // itself from Height().
    QTextOption option(Qt::Alignment(flags) & Qt::AlignHorizontal_Mask);
    option.setTextDirection(direction);
    option.setWrapMode(flags & Qt::TextWordWrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    // Tab stops every eight widths of x. They matter only when TextExpandTabs has left tabs in the
    // text.
    option.setTabStopDistance(8 * QFontMetricsF(font).horizontalAdvance(u'x'));
    FLayout->setTextOption(option);
    QList<QTextLayout::FormatRange> underlined;
    for (int at : FUnderlined) {
      QTextLayout::FormatRange range;
      range.start = at;
      range.length = 1;
      range.format.setFontUnderline(true);
      underlined.append(range);
    }
    FLayout->setFormats(underlined);
    FLayout->beginLayout();
    for (QTextLine line = FLayout->createLine(); line.isValid(); line = FLayout->createLine()) {
      line.setLineWidth(width);
      // Each line's slot starts at FLines * Height. Shifting it by Ascent - line.ascent() puts its
      // baseline Ascent below the slot top whatever ascent Qt gives the line, so lines step by
      // LineMetrics rather than by Qt's own spacing.
      line.setPosition(QPointF(0, FLines * metrics.Height + metrics.Ascent - line.ascent()));
      ++FLines;
    }
    FLayout->endLayout();
    // The block is exactly FLines steps tall; three lines of 13 pixels give 39.
    FHeight = FLines * metrics.Height;
  }

  int Height() const { return FHeight; }
  void Draw(QPainter& canvas, QPointF topLeft) const { FLayout->draw(&canvas, topLeft); }

 private:
  // The text as shown: accelerator marks taken out (and the marked
  // characters noted for underlining), line breaks as the layout knows them.
  QString Shown(int flags, const QString& text) {
    // Either mnemonic flag makes '&' a marker, but only TextShowMnemonic underlines the marked
    // character.
    const bool mnemonics = flags & (Qt::TextShowMnemonic | Qt::TextHideMnemonic);
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
      QChar c = text[i];
      // The '&' is dropped and the next character kept. '&Apply' becomes 'Apply' with index 0
      // underlined, '&&' becomes one unmarked '&', and a trailing '&' is dropped.
      if (mnemonics && c == u'&') {
        if (++i == text.size()) {
          break;
        }
        c = text[i];
        if (c != u'&' && (flags & Qt::TextShowMnemonic)) {
          FUnderlined.push_back(static_cast<int>(shown.size()));
        }
      }
      // The layout breaks lines at LineSeparator, so newlines become one; under TextSingleLine
      // they become a space instead.
      if (c == u'\n') {
        c = flags & Qt::TextSingleLine ? QChar(u' ') : QChar(QChar::LineSeparator);
      } else if (c == u'\t' && !(flags & Qt::TextExpandTabs)) {
        c = u' ';
      }
      shown += c;
    }
    return shown;
  }

  std::unique_ptr<QTextLayout> FLayout;
  std::vector<int> FUnderlined;
  int FLines = 0;
  int FHeight = 0;
};

}  // namespace

int TextHeight(const QFont& font) {
  return LineMetrics(font).Height;
}

int TextAscent(const QFont& font) {
  return LineMetrics(font).Ascent;
}

int TextBlockHeight(const QFont& font, const QRect& bounds, int flags, const QString& text) {
  // Empty text measures 0 rather than one line's height.
  if (text.isEmpty()) {
    return 0;
  }
  return TTextBlock(font, bounds.width(), flags, text, Qt::LeftToRight).Height();
}

void DrawTextBlock(QPainter& canvas, const QRect& rect, int flags, const QString& text) {
  if (text.isEmpty()) {
    return;
  }
  const TTextBlock block(canvas.font(), rect.width(), flags, text, canvas.layoutDirection());
  int top = rect.top();
  // Example: a 40-pixel rect and one 13-pixel line give an offset of 27 / 2 = 13 for AlignVCenter
  // and 27 for AlignBottom. A block taller than the rect gets a negative offset and starts above
  // the rect's top.
  if (flags & Qt::AlignVCenter) {
    top += (rect.height() - block.Height()) / 2;
  } else if (flags & Qt::AlignBottom) {
    top += rect.height() - block.Height();
  }
  canvas.save();
  // The clip is intersected with any existing clip and undone by restore, so the caller's painter
  // state is unchanged afterwards.
  if (!(flags & Qt::TextDontClip)) {
    canvas.setClipRect(rect, Qt::IntersectClip);
  }
  block.Draw(canvas, QPointF(rect.left(), top));
  canvas.restore();
}

// ---- Gradient ----

TColor GradientRowColor(TColor top, TColor bottom, int rows, int row) {
  if (rows <= 0) {
    return top;
  }
  auto channel = [&](int shift) {
    const int from = static_cast<int>((top >> shift) & 0xFF);
    const int to = static_cast<int>((bottom >> shift) & 0xFF);
    // The step is single precision, as in the original arithmetic.
    const float step = static_cast<float>(to - from) / static_cast<float>(rows);
    // Example: from 209 to 146 over 24 rows the step is -2.625. Row 1 gives 209 + ceil(-2.625) =
    // 207, and row 23 gives 209 + ceil(-60.375) = 149, so the last row stops short of the bottom
    // colour. For row in 0..rows-1 the sum stays between the two ends.
    const auto offset = static_cast<int>(std::ceil(static_cast<double>(row) * step));
    return static_cast<TColor>(static_cast<unsigned>(from + offset) & 0xFFu);
  };
  return channel(0) | (channel(8) << 8) | (channel(16) << 16);
}

void FillGradientVertical(QPainter& canvas, const QRect& rect, TColor top, TColor bottom) {
  // Paints one 1-pixel fill per row with rows equal to the rect's height, so the bottom colour
  // itself is never painted.
  const int rows = rect.height();
  for (int i = 0; i < rows; ++i) {
    const TColor c = GradientRowColor(top, bottom, rows, i);
    canvas.fillRect(QRect(rect.left(), rect.top() + i, rect.width(), 1),
                    QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
  }
}

// ---- HSL on a 240 scale ----

THsl240 ColorToHsl240(TColor color) {
  // The same conversion as HslFromColor, scaled to 240 and rounded.
  const THslFloat hsl = HslFromColor(ColorToRGB(color));
  return THsl240{static_cast<std::uint8_t>(RoundEven(240 * hsl.Hue)),
                 static_cast<std::uint8_t>(RoundEven(240 * hsl.Saturation)),
                 static_cast<std::uint8_t>(RoundEven(240 * hsl.Lightness))};
}

TColor Hsl240ToColor(int hue, int saturation, int lightness) {
  // Hue is divided by 239 but saturation and lightness by 240, matching ColorFromHslRange at its
  // default scale.
  const double h = hue / 239.0;
  const double s = saturation / 240.0;
  const double l = lightness / 240.0;
  const double v = l < 0.5 ? l * (1 + s) : l + s - l * s;
  if (v <= 0) {
    return clBlack;
  }
  const double m = 2 * l - v;
  const double sv = (v - m) / v;
  const double h6 = 6 * h;
  // sextant is the sixth of the hue circle that h falls in. Hue 239 gives h = 1 and sextant 6,
  // which takes the default branch with fraction 0 and so equals hue 0.
  const int sextant = static_cast<int>(h6);
  const double fraction = h6 - sextant;
  const double vsf = v * sv * fraction;
  const double mid1 = m + vsf;
  const double mid2 = v - vsf;
  double r = v, g = mid1, b = m;
  switch (sextant) {
    case 1:
      r = mid2, g = v, b = m;
      break;
    case 2:
      r = m, g = v, b = mid1;
      break;
    case 3:
      r = m, g = mid2, b = v;
      break;
    case 4:
      r = mid1, g = m, b = v;
      break;
    case 5:
      r = v, g = m, b = mid2;
      break;
    default:
      break;
  }
  // Channels above 1, which come from lightness over 240, are clamped to 255.
  auto byte = [](double channel) { return RoundEven(255 * std::min(channel, 1.0)); };
  return RGB(byte(r), byte(g), byte(b));
}

TColor DarkenColor(TColor color, int amount) {
  const THsl240 hsl = ColorToHsl240(color);
  // Lightness stops at 0. Example: #D1D1D1 is a grey at round(240 * 209/255) = 197; minus 10 gives
  // 187, and 255 * 187/240 rounds to 199, #C7C7C7.
  const int l = amount < hsl.Lightness ? hsl.Lightness - amount : 0;
  return Hsl240ToColor(hsl.Hue, hsl.Saturation, l);
}

TColor LightenColor(TColor color, int amount) {
  const THsl240 hsl = ColorToHsl240(color);
  // Lightness is capped at 255, not 240; values above 240 produce channels over 1, which
  // Hsl240ToColor clamps. Example: #D1D1D1 plus 30 gives 227, which maps back to 241, #F1F1F1.
  const int l = std::min(hsl.Lightness + amount, 255);
  return Hsl240ToColor(hsl.Hue, hsl.Saturation, l);
}

// ---- Integer and floating HSL ----

int HueComponent(double hue, double m1, double m2) {
  // A single wrap is enough for the ±1/3 shifts ColorFromHsl applies to a hue in 0..1.
  if (hue < 0) {
    hue += 1;
  } else if (hue > 1) {
    hue -= 1;
  }
  double v;
  // Rises from m1 to m2 over the first sixth, stays at m2 up to one half, falls back to m1 by two
  // thirds, then stays at m1.
  if (6 * hue < 1) {
    v = m1 + (m2 - m1) * 6 * hue;
  } else if (2 * hue < 1) {
    v = m2;
  } else if (3 * hue < 2) {
    v = m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6;
  } else {
    v = m1;
  }
  return RoundEven(255 * v);
}

TColor ColorFromHsl(double hue, double saturation, double lightness) {
  if (saturation == 0) {
    const int grey = RoundEven(255 * lightness);
    return RGB(grey, grey, grey);
  }
  const double m2 = lightness > 0.5 ? lightness + saturation - lightness * saturation
                                    : lightness * (1 + saturation);
  const double m1 = 2 * lightness - m2;
  // Red is sampled a third of a turn ahead of the hue, blue a third behind, and green at the hue
  // itself.
  return RGB(HueComponent(hue + 1.0 / 3.0, m1, m2), HueComponent(hue, m1, m2),
             HueComponent(hue - 1.0 / 3.0, m1, m2));
}

TColor ColorFromHslRange(int hue, int saturation, int lightness) {
  return ColorFromHsl(static_cast<double>(hue) / (HslRangeMax - 1),
                      static_cast<double>(saturation) / HslRangeMax,
                      static_cast<double>(lightness) / HslRangeMax);
}

// Reads the channels as given, without resolving system colours; the callers here pass values
// through ColorToRGB first. A grey leaves at the early exit with only Lightness computed.
THslFloat HslFromColor(TColor color) {
  const double r = GetRValue(color) / 255.0;
  const double g = GetGValue(color) / 255.0;
  const double b = GetBValue(color) / 255.0;
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  THslFloat result;
  result.Lightness = (mx + mn) / 2;
  if (mx == mn) {
    return result;
  }
  const double d = mx - mn;
  result.Saturation = result.Lightness < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  double h;
  // Ties go to red, then to green. Pure blue gives (0 - 0)/1 + 4 = 4, and 4/6 ≈ 0.667. A negative
  // result from the red branch is wrapped by adding 1.
  if (mx == r) {
    h = (g - b) / d;
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  h /= 6;
  if (h < 0) {
    h += 1;
  }
  result.Hue = h;
  return result;
}

THslRange HslRangeFromColor(TColor color) {
  const THslFloat hsl = HslFromColor(color);
  // Hue is scaled by HslRangeMax - 1, the same divisor ColorFromHslRange uses.
  return THslRange{RoundEven((HslRangeMax - 1) * hsl.Hue), RoundEven(HslRangeMax * hsl.Saturation),
                   RoundEven(HslRangeMax * hsl.Lightness)};
}

TColor DeriveAdvColor(TColor base, TColor fallback, int percent, bool darken) {
  // A percent of 0 returns fallback without looking at base.
  if (percent == 0) {
    return fallback;
  }
  const THslRange hsl = HslRangeFromColor(ColorToRGB(base));
  // Lightness is raised by 10 before the percent is applied, then clamped to 0..100 regardless of
  // HslRangeMax. For example, lightness 50 and percent 20 give 80 when lightening and 40 when
  // darkening.
  int l = hsl.Lightness + 10;
  if (darken) {
    l = l - percent < 0 ? 0 : l - percent;
  } else {
    l = l + percent > 100 ? 100 : l + percent;
  }
  return ColorFromHslRange(hsl.Hue, hsl.Saturation, l);
}

// ---- Frames, backgrounds, glyphs ----

void DrawPolyline(QPainter& canvas, std::initializer_list<QPoint> points, const QColor& color) {
  const QPoint* prev = nullptr;
  for (const QPoint& p : points) {
    if (prev != nullptr) {
      const int dx = (p.x() > prev->x()) - (p.x() < prev->x());
      const int dy = (p.y() > prev->y()) - (p.y() < prev->y());
      // Axis-aligned segments only; the end point is left to the next one.
      if (dy == 0) {
        // Example: (5,0)->(0,0) fills x 1..5, and (0,0)->(5,0) fills x 0..4. A zero-length segment
        // draws nothing.
        const int from = dx >= 0 ? prev->x() : p.x() + 1;
        const int to = dx >= 0 ? p.x() - 1 : prev->x();
        if (to >= from) {
          canvas.fillRect(QRect(from, p.y(), to - from + 1, 1), color);
        }
      } else if (dx == 0) {
        const int from = dy > 0 ? prev->y() : p.y() + 1;
        const int to = dy > 0 ? p.y() - 1 : prev->y();
        canvas.fillRect(QRect(p.x(), from, 1, to - from + 1), color);
      }
    }
    prev = &p;
  }
}

void DrawBevelFrame(QPainter& canvas, const QRect& rect, TColor topLeft, TColor bottomRight,
                    int width) {
  const QColor tl = ToQColor(topLeft);
  const QColor br = ToQColor(bottomRight);
  // Windows-style rectangle: right and bottom exclusive, then reduced by one.
  int left = rect.left();
  int top = rect.top();
  // For a 76 by 24 rect at the origin, the outer ring spans (0,0) to (75,23).
  int right = rect.left() + rect.width() - 1;
  int bottom = rect.top() + rect.height() - 1;
  for (int i = 0; i < width; ++i) {
    // The top-left colour takes the left column and the top row up to right - 1. The bottom-right
    // colour takes the right column down to bottom - 1 and, ending at left - 1, the whole bottom
    // row, overdrawing the bottom-left corner. Each ring then shrinks one pixel per side, width
    // times.
    DrawPolyline(canvas, {QPoint(left, bottom), QPoint(left, top), QPoint(right, top)}, tl);
    DrawPolyline(canvas, {QPoint(right, top), QPoint(right, bottom), QPoint(left - 1, bottom)}, br);
    ++left, ++top, --right, --bottom;
  }
}

void PaintParentBackground(const QWidget* control, QPainter& canvas) {
  QWidget* parent = control->parentWidget();
  if (parent == nullptr) {
    return;
  }
  const QRect under = control->geometry() & parent->rect();
  if (under.isEmpty()) {
    return;  // nothing of the parent lies under the control
  }
  canvas.save();
  // Shifting by the control's position lets the parent paint in its own coordinates onto the
  // control's canvas.
  canvas.translate(-control->pos());
  canvas.setClipRect(parent->rect(), Qt::IntersectClip);
  // The parent's own background and painting, without its other children.
  // render() puts the region's top-left corner at the target offset, which
  // is the control's position only while the control lies wholly inside.
  parent->render(&canvas, under.topLeft(), QRegion(under), QWidget::DrawWindowBackground);
  canvas.restore();
}

QImage CreateDisabledGlyph(const QImage& source, TColor maskColor, TColor faceColor,
                           bool withHighlight, TColor shadowColor, TColor highlightColor) {
  // Both sides of the mask test are forced opaque, so alpha never decides what counts as ink;
  // every pixel other than the mask colour is ink.
  const QImage src = source.convertToFormat(QImage::Format_RGB32);
  const QRgb mask = ToQColor(maskColor).rgb() | 0xFF000000u;
  QImage result(src.size(), QImage::Format_RGB32);
  result.fill(ToQColor(faceColor));
  const QRgb shadow = ToQColor(shadowColor).rgb();
  const QRgb highlight = ToQColor(highlightColor).rgb();
  auto isInk = [&](int x, int y) { return (src.pixel(x, y) | 0xFF000000u) != mask; };
  // The highlight is each ink pixel copied one down and one right, skipped where that falls
  // outside the image. The shadow pass runs afterwards, so where the two overlap the shadow wins.
  if (withHighlight) {
    for (int y = 0; y < src.height(); ++y) {
      for (int x = 0; x < src.width(); ++x) {
        if (isInk(x, y) && x + 1 < src.width() && y + 1 < src.height()) {
          result.setPixel(x + 1, y + 1, highlight);
        }
      }
    }
  }
  for (int y = 0; y < src.height(); ++y) {
    for (int x = 0; x < src.width(); ++x) {
      if (isInk(x, y)) {
        result.setPixel(x, y, shadow);
      }
    }
  }
  return result;
}

// ---- Layout ----

TButtonLayout CalcButtonLayout(const QRect& client, QPoint offset, TFlatButtonLayout layout,
                               int spacing, int margin, QSize glyphSize, QSize textSize) {
  const int cw = client.width();
  const int ch = client.height();
  QPoint glyph;
  QPoint text;
  const bool horizontal = layout == fblGlyphLeft || layout == fblGlyphRight;
  if (horizontal) {
    // Adding 1 before halving puts an odd leftover pixel before the item: 24 - 13 = 11 gives (11 +
    // 1) / 2 = 6.
    glyph.setY((ch - glyphSize.height() + 1) / 2);
    text.setY((ch - textSize.height() + 1) / 2);
  } else {
    glyph.setX((cw - glyphSize.width() + 1) / 2);
    text.setX((cw - textSize.width() + 1) / 2);
    if (layout == fblCenter) {
      glyph.setY((ch - glyphSize.height() + 1) / 2);
      text.setY((ch - textSize.height() + 1) / 2);
    }
  }
  if (textSize.width() == 0 || glyphSize.width() == 0) {
    spacing = 0;
  }
  const int clientAxis = horizontal ? cw : ch;
  const int glyphAxis = horizontal ? glyphSize.width() : glyphSize.height();
  const int textAxis = horizontal ? textSize.width() : textSize.height();
  // -1 means automatic. With both automatic, the leftover splits into three equal gaps: axis 76,
  // glyph 16 and text 30 give margin and spacing of 10. An automatic margin alone centres the
  // pair: spacing 4 gives (76 - 50 + 1) / 2 = 13. An automatic spacing alone takes half of what
  // the margin leaves: margin 4 gives (76 - 4 - 46) / 2 = 13.
  if (margin == -1) {
    if (spacing == -1) {
      margin = (clientAxis - (glyphAxis + textAxis)) / 3;
      spacing = margin;
    } else {
      margin = (clientAxis - (glyphAxis + spacing + textAxis) + 1) / 2;
    }
  } else if (spacing == -1) {
    spacing = (clientAxis - margin - glyphAxis - textAxis) / 2;
  }
  switch (layout) {
    case fblGlyphLeft:
      glyph.setX(margin);
      text.setX(glyph.x() + glyphSize.width() + spacing);
      break;
    case fblGlyphRight:
      glyph.setX(cw - margin - glyphSize.width());
      text.setX(glyph.x() - spacing - textSize.width());
      break;
    case fblGlyphTop:
      glyph.setY(margin);
      text.setY(glyph.y() + glyphSize.height() + spacing);
      break;
    case fblGlyphBottom:
      glyph.setY(ch - margin - glyphSize.height());
      text.setY(glyph.y() - spacing - textSize.height());
      break;
    // Both items stay centred on both axes, so glyph and text overlap.
    case fblCenter:
      break;
  }
  const QPoint shift = client.topLeft() + offset;
  TButtonLayout result;
  result.GlyphPos = glyph + shift;
  result.TextBounds = QRect(QPoint(0, 0), textSize).translated(text + shift);
  return result;
}

namespace {

// The image holds numGlyphs frames side by side, so one frame is width / numGlyphs wide. A count
// below 1 is treated as 1, and a null image gives 0 by 0.
QSize GlyphImageSize(const QImage& glyph, TNumGlyphs numGlyphs) {
  if (glyph.isNull()) {
    return QSize(0, 0);
  }
  return QSize(glyph.width() / std::max(numGlyphs, 1), glyph.height());
}

// Measured as a single line with mnemonics shown, so an '&' marker adds no width. An empty caption
// is 0 by 0.
QSize CaptionLineSize(const QFontMetrics& metrics, int width, const QString& caption) {
  if (caption.isEmpty()) {
    return QSize(0, 0);
  }
  return metrics
      .boundingRect(QRect(0, 0, width, 0), Qt::TextSingleLine | Qt::TextShowMnemonic, caption)
      .size();
}

}  // namespace

TButtonLayout CalcButtonLayout(const QFont& font, const QRect& client, QPoint offset,
                               TFlatButtonLayout layout, int spacing, int margin,
                               const QImage& glyph, TNumGlyphs numGlyphs, const QString& caption) {
  QSize textSize = CaptionLineSize(QFontMetrics(font), client.width(), caption);
  // The height becomes TextHeight, matching the line step DrawTextBlock uses. The QFontMetrics
  // overload below keeps Qt's own height.
  if (!caption.isEmpty()) {
    textSize.setHeight(TextHeight(font));
  }
  return CalcButtonLayout(client, offset, layout, spacing, margin, GlyphImageSize(glyph, numGlyphs),
                          textSize);
}

TButtonLayout CalcButtonLayout(const QFontMetrics& metrics, const QRect& client, QPoint offset,
                               TFlatButtonLayout layout, int spacing, int margin,
                               const QImage& glyph, TNumGlyphs numGlyphs, const QString& caption) {
  return CalcButtonLayout(client, offset, layout, spacing, margin, GlyphImageSize(glyph, numGlyphs),
                          CaptionLineSize(metrics, client.width(), caption));
}
