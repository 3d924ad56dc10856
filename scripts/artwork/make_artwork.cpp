// Draws the artwork of Quillbrix Tandemweaver: the program icon (two threads
// woven into each other, one going each way, for two folders kept in step), the
// banner above and the strip below the main window, and the 12x12 pictures of
// the menu items. Usage: make_artwork <resources folder> [preview.png]
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// The shared palette. The mark, the banner weaves and the menu pictures all draw from these, so a
// change here recolours every image at once.
const QColor BlueLight(0x3A, 0x7B, 0xDB);
const QColor BlueDark(0x17, 0x3A, 0x86);
const QColor Blue(0x2F, 0x6F, 0xD0);
const QColor Amber(0xFF, 0xB4, 0x3A);
const QColor AmberDark(0xC9, 0x7F, 0x12);
const QColor Ink(0x1E, 0x3A, 0x6E);
const QColor Slate(0x5B, 0x67, 0x7A);
const QColor Red(0xD6, 0x3B, 0x30);
const QColor Green(0x2E, 0x9D, 0x4F);

// Every image is premultiplied ARGB and starts filled. The default fill is transparent, which the
// icon and the menu pictures keep; the banners pass white.
QImage NewImage(int width, int height, const QColor& fill = Qt::transparent)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Each drawing function opens its painter here and calls p.end() before it returns the image.
// Antialiasing is on for shapes, text and scaled images, so the half-pixel coordinates used below
// come out smooth.
void Begin(QPainter& p, QImage& image)
{
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// A thread from x0 to x1 that swings once up and down around the middle line:
// y = middle - sign * amplitude * cos(2 pi (x - start) / length).
QPainterPath Wave(double x0, double x1, double start, double length, double middle, double amplitude,
                  double sign)
{
    // The path is a polyline, not a curve. Each segment is an exact sample of the cosine, so a
    // thread drawn twice over the same x range lies exactly on itself. That is what lets a short
    // re-stroke cover a crossing.
    QPainterPath path;
    const auto y = [&](double x) {
        return middle - sign * amplitude * std::cos(2 * M_PI * (x - start) / length);
    };
    path.moveTo(x0, y(x0));
    // There are four segments per unit of x. The mark's threads from 20 to 80 get 240 segments; a
    // banner weave about 600 pixels long gets about 2400. When x1 is not above x0, steps is zero
    // or less and the path is a single point.
    const int steps = int(std::ceil((x1 - x0) * 4));
    for (int i = 1; i <= steps; ++i) {
        const double x = x0 + (x1 - x0) * i / steps;
        path.lineTo(x, y(x));
    }
    return path;
}

QPainterPath Triangle(QPointF a, QPointF b, QPointF c)
{
    // The triangle is closed, so fillPath fills it as a solid arrow head.
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

// The mark in a 100x100 box: a white thread running right over an amber one
// running left; each passes over the other once.
void DrawMark(QPainter& p, const QRectF& box, bool tile, const QBrush& around = QBrush(Qt::white))
{
    // save and restore bracket the translate and scale. Everything below is drawn in a 100x100
    // box, whatever the size of the box passed in.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 100.0, box.height() / 100.0);

    QBrush background = around;
    QColor threadA = Qt::white;
    // On the tile, the halo brush becomes the tile's gradient, so the gap cut around a crossing
    // blends into the tile. Without a tile, the threads are blue and amber and the halo uses the
    // caller's brush, white by default.
    if (tile) {
        QLinearGradient gradient(0, 4, 0, 96);
        gradient.setColorAt(0, BlueLight);
        gradient.setColorAt(1, BlueDark);
        QPainterPath tilePath;
        tilePath.addRoundedRect(QRectF(4, 4, 92, 92), 21, 21);
        p.fillPath(tilePath, gradient);
        // A soft sheen over the upper half.
        QLinearGradient sheen(0, 4, 0, 54);
        sheen.setColorAt(0, QColor(255, 255, 255, 46));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(tilePath, sheen);
        background = gradient;
    } else {
        threadA = Blue;
    }
    // The threads keep clear of the tile's rounded edge.
    p.translate(50, 50);
    // Scaling by 0.84 about the centre maps x to 50 + 0.84 (x - 50). The white arrow tip at 95
    // lands at 87.8 and the amber tip at 5 lands at 12.2, inside the tile's edge at 4 and 96.
    p.scale(0.84, 0.84);
    p.translate(-50, -50);

    // The threads cross where the cosine is zero, at x = 35 and x = 65. At x = 20 and 80 the white
    // thread is at y 35 and the amber one at y 65, where their arrow heads sit.
    const double width = 10;
    const double start = 20, end = 80, length = end - start, amplitude = 15;
    const QPen pen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto stroke = [&](const QPainterPath& path, const QColor& color) {
        QPen colored = pen;
        colored.setColor(color);
        p.strokePath(path, colored);
    };
    const auto halo = [&](const QPainterPath& path) {
        // The halo is 7 units wider than the thread and painted in the ground colour, with flat
        // caps. The thread already drawn beneath looks cut on both sides of the one laid over it.
        p.strokePath(path, QPen(background, width + 7, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    };

    // The amber thread: from the right, high-low-high around y 65, arrow to the left.
    const QPainterPath amber = Wave(start, end, start, length, 50, amplitude, -1);
    stroke(amber, Amber);
    p.fillPath(Triangle(QPointF(5, 65), QPointF(22, 53), QPointF(22, 77)), Amber);

    // The white thread crosses over the amber one on the left ...
    const QPainterPath white = Wave(start, end, start, length, 50, amplitude, 1);
    // The halo and the white thread span 28 to 72, so white lies over amber at both crossings. The
    // last two calls then put amber back on top at 65 only.
    halo(Wave(start + 8, end - 8, start, length, 50, amplitude, 1));
    stroke(white, threadA);
    p.fillPath(Triangle(QPointF(95, 35), QPointF(78, 23), QPointF(78, 47)), threadA);

    // ... and under it on the right.
    halo(Wave(57, 73, start, length, 50, amplitude, -1));
    // The amber re-stroke runs 55 to 75, two units past each end of its halo (57 to 73). Its round
    // caps cover the halo's flat ends, so no cut edge shows.
    stroke(Wave(55, 75, start, length, 50, amplitude, -1), Amber);
    p.restore();
}

QImage AppIcon(int size)
{
    // The icon is square at the requested size; main asks for 256.
    QImage image = NewImage(size, size);
    QPainter p;
    Begin(p, image);
    DrawMark(p, QRectF(0, 0, size, size), true);
    p.end();
    return image;
}

// Two fine threads weaving along a strip from x0 to x1, fading in from the left.
void DrawWeave(QPainter& p, double x0, double x1, double middle, double amplitude, double wavelength,
               double width, double fadeLength, const QColor& background)
{
    // The brush is transparent at x0 and fully opaque at x0 + fadeLength. Past that point the
    // gradient's default pad spread keeps the full colour.
    const auto faded = [&](const QColor& color) {
        QLinearGradient gradient(x0, 0, x0 + fadeLength, 0);
        QColor clear = color;
        clear.setAlpha(0);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, color);
        return QBrush(gradient);
    };
    const QBrush blue = faded(Blue);
    const QBrush amber = faded(Amber);
    const QPen bluePen(blue, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPen amberPen(amber, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // This halo is only 3 pixels wider than the fine threads, against 7 units for the mark's
    // threads.
    const QPen haloPen(background, width + 3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);

    // Blue is stroked after amber, so blue first lies over amber at every crossing. The loop then
    // re-strokes amber over each three-quarter crossing only, which makes the weave alternate.
    p.strokePath(Wave(x0, x1, x0, wavelength, middle, amplitude, -1), amberPen);
    p.strokePath(Wave(x0, x1, x0, wavelength, middle, amplitude, 1), bluePen);
    // Every other crossing the amber thread goes over the blue one. The threads
    // cross at a quarter and three quarters of each wavelength.
    for (double c = x0 + wavelength * 0.75; c < x1; c += wavelength) {
        // Each window spans 0.12 of a wavelength on either side of the crossing, clamped to the
        // strip. For the top banner's wavelength of 96, that is about 11.5 pixels each way. The
        // amber re-stroke reaches one unit further on each side so its round caps hide the halo's
        // flat ends.
        const double a = std::max(x0, c - wavelength * 0.12);
        const double b = std::min(x1, c + wavelength * 0.12);
        p.strokePath(Wave(a, b, x0, wavelength, middle, amplitude, -1), haloPen);
        p.strokePath(Wave(a - 1, b + 1, x0, wavelength, middle, amplitude, -1), amberPen);
    }
}

QImage TopBanner()
{
    // The banner's size is fixed here. The text positions, the mark's box and the weave's middle
    // line are set for this height.
    const int w = 633, h = 66;
    QImage image = NewImage(w, h, Qt::white);
    QPainter p;
    Begin(p, image);

    // A 52-pixel mark, inset 7 pixels from the top, leaves 7 pixels below it in the 66-pixel
    // height.
    DrawMark(p, QRectF(14, 7, 52, 52), true);

    QFont light(QStringLiteral("Liberation Sans"));
    light.setPixelSize(29);
    QFont bold = light;
    bold.setBold(true);
    const double baseline = 43;
    double x = 78;
    p.setFont(light);
    p.setPen(Slate);
    const QString first = QStringLiteral("Quillbrix ");
    p.drawText(QPointF(x, baseline), first);
    // The width of "Quillbrix " is measured with the light font, so the bold word starts right
    // after it. The bold word is then measured with the bold font to find where the name ends.
    x += QFontMetricsF(light).horizontalAdvance(first);
    p.setFont(bold);
    p.setPen(Ink);
    const QString second = QStringLiteral("Tandemweaver");
    p.drawText(QPointF(x, baseline), second);
    x += QFontMetricsF(bold).horizontalAdvance(second);

    // The threads run on from behind the name to the edge.
    DrawWeave(p, x + 24, w + 20, 33, 9, 96, 3, 120, Qt::white);

    // A hairline closes the banner off from the window below it.
    QLinearGradient line(0, 0, w, 0);
    line.setColorAt(0, QColor(0xD5, 0xDE, 0xEC));
    line.setColorAt(0.6, QColor(0xD5, 0xDE, 0xEC));
    line.setColorAt(1, QColor(0xD5, 0xDE, 0xEC, 0));
    // The hairline is the bottom row of pixels. It is solid up to 60 percent of the width, then
    // fades to nothing at the right edge.
    p.fillRect(QRectF(0, h - 1, w, 1), line);
    p.end();
    return image;
}

QImage BottomBanner()
{
    const int w = 635, h = 47;
    QImage image = NewImage(w, h, Qt::white);
    QPainter p;
    Begin(p, image);
    // This hairline is the top row of pixels, the edge that meets the window above.
    p.fillRect(QRectF(0, 0, w, 1), QColor(0xD5, 0xDE, 0xEC));
    // The weave runs from 10 pixels before the left edge to 10 pixels past the right, so neither
    // end shows. A fade length of 1 ends inside the hidden part, so the visible weave is fully
    // opaque.
    DrawWeave(p, -10, w + 10, 24, 6, 80, 2.2, 1, Qt::white);
    p.end();
    return image;
}

// The menu pictures, drawn on a 12x12 pixel grid.
using Picture = std::function<void(QPainter&)>;

void FolderShape(QPainter& p, bool open)
{
    // The outline sits on half-pixel coordinates, so the one-pixel pen falls on whole pixels under
    // antialiasing. The menu pictures below follow the same rule.
    QPainterPath back;
    back.moveTo(0.5, 2.5);
    back.lineTo(4.0, 2.5);
    back.lineTo(5.0, 3.5);
    back.lineTo(10.5, 3.5);
    back.lineTo(10.5, 10.5);
    back.lineTo(0.5, 10.5);
    back.closeSubpath();
    p.setPen(QPen(AmberDark, 1));
    p.setBrush(QColor(0xF0, 0xB8, 0x4A));
    p.drawPath(back);
    // The open folder adds a lighter front flap, slanted and drawn over the back.
    if (open) {
        QPainterPath front;
        front.moveTo(2.5, 5.5);
        front.lineTo(11.5, 5.5);
        front.lineTo(9.5, 10.5);
        front.lineTo(0.5, 10.5);
        front.closeSubpath();
        p.setBrush(QColor(0xFF, 0xD9, 0x7A));
        p.drawPath(front);
    }
}

void Floppy(QPainter& p, const QColor& body)
{
    QPainterPath shape;
    shape.moveTo(0.5, 0.5);
    shape.lineTo(9.5, 0.5);
    shape.lineTo(11.5, 2.5);
    shape.lineTo(11.5, 11.5);
    shape.lineTo(0.5, 11.5);
    shape.closeSubpath();
    // The outline is a darker shade of the body colour, so a different body keeps a matching edge.
    // The pen and brush are left as the last rectangle set them, and callers that draw more set
    // their own.
    p.setPen(QPen(body.darker(150), 1));
    p.setBrush(body);
    p.drawPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE3, 0xE8, 0xEF));
    p.drawRect(QRectF(3, 1, 5, 3.5));
    p.setBrush(body.darker(140));
    p.drawRect(QRectF(6, 1.5, 1.3, 2.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 6.5, 7, 4.5));
    p.setBrush(QColor(0xB8, 0xC4, 0xD6));
    p.drawRect(QRectF(3.5, 8, 5, 0.8));
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& color, double width, double head)
{
    // d is the unit direction from the tail to the tip, and n is d turned by a right angle. The
    // head's base lies one head length back from the tip and is 1.5 head lengths wide.
    const QLineF line(from, to);
    const QLineF unit = line.unitVector();
    const QPointF d(unit.dx(), unit.dy());
    const QPointF n(-d.y(), d.x());
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    // The flat-capped shaft stops 0.8 head lengths before the tip, inside the head, so its square
    // end is covered. For the exit arrow, from (5, 6) to (11.8, 6) with head 4, the shaft ends at
    // x 8.6 and the head's base is at x 7.8, spanning y 3 to 9.
    p.drawLine(from, to - d * head * 0.8);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(Triangle(to, to - d * head + n * head * 0.75, to - d * head - n * head * 0.75));
}

void Disc(QPainter& p, const QColor& color)
{
    // The gradient's centre is above and left of the disc's centre (6, 6), so the lighter shade
    // reads as a highlight at the upper left.
    QRadialGradient gradient(QPointF(4.5, 3.5), 8);
    gradient.setColorAt(0, color.lighter(135));
    gradient.setColorAt(1, color);
    p.setPen(QPen(color.darker(140), 1));
    p.setBrush(gradient);
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
}

void DiscLetter(QPainter& p, const QColor& color, const QString& letter)
{
    Disc(p, color);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(9);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text rectangle starts half a pixel down, so the letter is centred on the disc in the
    // 11-pixel height that its rectangle spans.
    p.drawText(QRectF(0, 0.5, 12, 11), Qt::AlignCenter, letter);
}

const std::map<int, Picture>& MenuPictures()
{
    // The map is built once, on the first call, and kept for the run. Its keys become the numbers
    // in the menu-N.png file names that main writes, and the map's ascending order sets the order
    // of the preview.
    static const std::map<int, Picture> pictures = {
        // Language selection: two speech bubbles.
        {135,
         [](QPainter& p) {
             QPainterPath back;
             back.addRoundedRect(QRectF(0.5, 0.5, 7.5, 5.5), 1.5, 1.5);
             back.addPolygon(QPolygonF({QPointF(1.8, 5.8), QPointF(1.8, 8), QPointF(4.2, 5.8)}));
             p.setPen(QPen(AmberDark, 1));
             p.setBrush(Amber);
             // simplified merges the rounded rectangle and its tail into one outline, so the pen
             // draws no seam where they meet.
             p.drawPath(back.simplified());
             QPainterPath front;
             front.addRoundedRect(QRectF(4, 4, 7.5, 5.5), 1.5, 1.5);
             front.addPolygon(QPolygonF({QPointF(10.2, 9.3), QPointF(10.2, 11.5), QPointF(7.8, 9.3)}));
             p.setPen(QPen(BlueDark, 1));
             p.setBrush(Blue);
             p.drawPath(front.simplified());
             p.setPen(QPen(Qt::white, 1));
             p.drawLine(QPointF(6, 6.5), QPointF(9.5, 6.5));
             p.drawLine(QPointF(6, 8), QPointF(8.5, 8));
         }},
        // About: an "i" on a disc.
        {136,
         [](QPainter& p) {
             Disc(p, Blue);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(6, 3.4), 1.05, 1.05);
             p.drawRoundedRect(QRectF(5.1, 5.1, 1.8, 4.6), 0.4, 0.4);
         }},
        // Exit: a door and an arrow leaving through it.
        {139,
         [](QPainter& p) {
             p.setPen(QPen(Slate, 1));
             p.setBrush(QColor(0xE9, 0xED, 0xF3));
             p.drawRect(QRectF(0.5, 0.5, 6, 11));
             QPainterPath door;
             door.moveTo(0.5, 0.5);
             door.lineTo(4.5, 2);
             door.lineTo(4.5, 11.5);
             door.lineTo(0.5, 11.5);
             door.closeSubpath();
             p.setBrush(QColor(0xA8, 0x6B, 0x3C));
             p.setPen(QPen(QColor(0x7A, 0x4A, 0x25), 1));
             p.drawPath(door);
             // The arrow starts inside the door frame and its tip reaches almost to the right edge
             // of the 12-pixel grid.
             Arrow(p, QPointF(5, 6), QPointF(11.8, 6), Red, 1.8, 4);
         }},
        // Help file: a question mark on a disc.
        {141, [](QPainter& p) { DiscLetter(p, Blue, QStringLiteral("?")); }},
        // Web site: a globe.
        {142,
         [](QPainter& p) {
             QRadialGradient sea(QPointF(4.5, 3.5), 8);
             sea.setColorAt(0, QColor(0x8F, 0xD3, 0xF0));
             sea.setColorAt(1, QColor(0x2A, 0x8F, 0xC8));
             p.setPen(QPen(QColor(0x1D, 0x6A, 0x99), 1));
             p.setBrush(sea);
             p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
             p.setBrush(Qt::NoBrush);
             p.setPen(QPen(QColor(255, 255, 255, 210), 0.8));
             p.drawEllipse(QRectF(3.6, 0.8, 4.8, 10.4));
             p.drawLine(QPointF(6, 0.8), QPointF(6, 11.2));
             p.drawLine(QPointF(1, 6), QPointF(11, 6));
             p.drawLine(QPointF(2, 3.3), QPointF(10, 3.3));
             p.drawLine(QPointF(2, 8.7), QPointF(10, 8.7));
         }},
        // Minimize to the system tray: a window going down into the tray.
        {143,
         [](QPainter& p) {
             p.setPen(QPen(Slate, 1));
             p.setBrush(Qt::white);
             p.drawRect(QRectF(0.5, 0.5, 8, 6.5));
             p.fillRect(QRectF(1, 1, 7, 2), Blue);
             p.fillRect(QRectF(0, 10, 12, 2), Slate);
             p.fillRect(QRectF(9, 10.5, 2, 1), Amber);
             Arrow(p, QPointF(10, 1.5), QPointF(10, 9.5), Green, 1.6, 3.5);
         }},
        // Set as master: a crown.
        {144,
         [](QPainter& p) {
             QPainterPath crown;
             crown.moveTo(1, 9.5);
             crown.lineTo(0.8, 3.2);
             crown.lineTo(3.6, 6);
             crown.lineTo(6, 1.6);
             crown.lineTo(8.4, 6);
             crown.lineTo(11.2, 3.2);
             crown.lineTo(11, 9.5);
             crown.closeSubpath();
             QLinearGradient gold(0, 2, 0, 10);
             gold.setColorAt(0, QColor(0xFF, 0xD8, 0x5C));
             gold.setColorAt(1, QColor(0xE5, 0x9A, 0x1B));
             p.setPen(QPen(AmberDark, 0.9, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
             p.setBrush(gold);
             p.drawPath(crown);
             p.fillRect(QRectF(1, 9.5, 10, 2), AmberDark);
             p.setPen(Qt::NoPen);
             p.setBrush(Red);
             p.drawEllipse(QPointF(6, 7.4), 0.9, 0.9);
         }},
        // Remove (the master flag, the history): a red cross.
        {148,
         [](QPainter& p) {
             // A wide dark stroke with a narrower light one over it gives each bar of the cross a
             // dark rim.
             p.setPen(QPen(Red.darker(125), 3.2, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
             p.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
             p.setPen(QPen(Red.lighter(115), 1.8, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
             p.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
         }},
        // Show the history: a written page.
        {149,
         [](QPainter& p) {
             QPainterPath page;
             page.moveTo(1.5, 0.5);
             page.lineTo(7.5, 0.5);
             page.lineTo(10.5, 3.5);
             page.lineTo(10.5, 11.5);
             page.lineTo(1.5, 11.5);
             page.closeSubpath();
             p.setPen(QPen(Slate, 1));
             p.setBrush(Qt::white);
             p.drawPath(page);
             p.setBrush(QColor(0xD5, 0xDE, 0xEC));
             p.drawPath(Triangle(QPointF(7.5, 0.5), QPointF(7.5, 3.5), QPointF(10.5, 3.5)));
             p.setPen(QPen(Blue, 1));
             for (double y : {3.5, 5.5, 7.5, 9.5})
                 p.drawLine(QPointF(3, y), QPointF(y < 4 ? 6 : 9, y));
         }},
        // Synchronize: two arrows chasing each other round, blue and amber.
        {150,
         [](QPainter& p) {
             const QRectF ring(1.8, 1.8, 8.4, 8.4);
             p.setBrush(Qt::NoBrush);
             p.setPen(QPen(Blue, 1.9, Qt::SolidLine, Qt::FlatCap));
             // drawArc takes angles in sixteenths of a degree, counterclockwise from three
             // o'clock. The two arcs cover 30 to 170 and 210 to 350 degrees, and the arrow heads
             // sit in the two 40-degree gaps.
             p.drawArc(ring, 30 * 16, 140 * 16);
             p.setPen(QPen(AmberDark, 1.9, Qt::SolidLine, Qt::FlatCap));
             p.drawArc(ring, 210 * 16, 140 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(Blue);
             p.drawPath(Triangle(QPointF(10.2, 7.6), QPointF(7.4, 4.2), QPointF(12, 3.6)));
             p.setBrush(AmberDark);
             p.drawPath(Triangle(QPointF(1.8, 4.4), QPointF(4.6, 7.8), QPointF(0, 8.4)));
         }},
        // Options: a gear.
        {151,
         [](QPainter& p) {
             QPainterPath gear;
             const int teeth = 8;
             // The outline has 32 points. Points 0 and 1 of each group of four lie on the outer
             // radius 5.7 and points 2 and 3 on the inner radius 4.2, giving 8 teeth. The
             // half-step offset centres the first tooth on angle 0.
             for (int i = 0; i < teeth * 4; ++i) {
                 const double angle = 2 * M_PI * (i - 0.5) / (teeth * 4);
                 const double r = (i % 4 == 0 || i % 4 == 1) ? 5.7 : 4.2;
                 const QPointF pt(6 + r * std::cos(angle), 6 + r * std::sin(angle));
                 if (i == 0)
                     gear.moveTo(pt);
                 else
                     gear.lineTo(pt);
             }
             gear.closeSubpath();
             QPainterPath hole;
             hole.addEllipse(QPointF(6, 6), 1.7, 1.7);
             QLinearGradient steel(0, 0, 0, 12);
             steel.setColorAt(0, QColor(0x9A, 0xA5, 0xB5));
             steel.setColorAt(1, QColor(0x5B, 0x67, 0x7A));
             p.setPen(QPen(QColor(0x45, 0x4F, 0x5E), 0.8));
             p.setBrush(steel);
             // The hole is subtracted from the path rather than painted, so the background shows
             // through it.
             p.drawPath(gear.subtracted(hole));
         }},
        // Print: a printer with a page.
        {152,
         [](QPainter& p) {
             p.setPen(QPen(Slate, 1));
             p.setBrush(Qt::white);
             p.drawRect(QRectF(2.5, 0.5, 7, 4));
             QLinearGradient body(0, 4, 0, 9);
             body.setColorAt(0, QColor(0xB7, 0xC0, 0xCD));
             body.setColorAt(1, QColor(0x7D, 0x88, 0x99));
             p.setBrush(body);
             p.drawRoundedRect(QRectF(0.5, 4.5, 11, 5), 1, 1);
             p.setBrush(Qt::white);
             p.drawRect(QRectF(2.5, 7.5, 7, 4));
             p.setPen(QPen(Blue, 0.8));
             p.drawLine(QPointF(3.5, 9.2), QPointF(8.5, 9.2));
             p.drawLine(QPointF(3.5, 10.6), QPointF(7, 10.6));
             p.fillRect(QRectF(9.3, 5.6, 1.2, 1), Green);
         }},
        // Save the project under another name: a disk and a pencil.
        {153,
         [](QPainter& p) {
             Floppy(p, Blue);
             p.setPen(QPen(QColor(0x5A, 0x3A, 0x10), 3.4, Qt::SolidLine, Qt::FlatCap));
             p.drawLine(QPointF(11.4, 5.2), QPointF(6.4, 10.2));
             p.setPen(QPen(Amber, 2, Qt::SolidLine, Qt::FlatCap));
             p.drawLine(QPointF(11.4, 5.2), QPointF(6.4, 10.2));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0x5A, 0x3A, 0x10));
             p.drawPath(Triangle(QPointF(6.9, 9.7), QPointF(5, 11.6), QPointF(5.9, 8.7)));
         }},
        // Open a project: an open folder.
        {154, [](QPainter& p) { FolderShape(p, true); }},
        // Save the project: a disk.
        {155, [](QPainter& p) { Floppy(p, Blue); }},
    };
    return pictures;
}

QImage MenuPicture(const Picture& draw)
{
    // Menu pictures are always 12x12 on a transparent ground.
    QImage image = NewImage(12, 12);
    QPainter p;
    Begin(p, image);
    draw(p);
    p.end();
    return image;
}

bool Save(const QImage& image, const QString& path)
{
    // On failure, the message goes to stderr and false is returned, so main can keep writing the
    // other images and still end with status 1. On success, the path and the pixel size go to
    // stdout.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

// Everything at a glance, magnified, on light and dark ground (not installed).
QImage Preview(const QImage& icon, const QImage& top, const QImage& bottom, const std::map<int, QImage>& menu)
{
    const int zoom = 6;
    QImage sheet = NewImage(700, 900, QColor(0xF4, 0xF5, 0xF7));
    // This painter is not set up by Begin, so the magnified cells are drawn without smooth
    // scaling.
    QPainter p(&sheet);
    p.drawImage(QPointF(10, 10), icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.drawImage(QPointF(150, 10), icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.drawImage(QPointF(150, 70), icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.drawImage(QPointF(190, 70), icon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.drawImage(QPointF(10, 160), top);
    p.drawImage(QPointF(10, 240), bottom);
    int x = 10, y = 310;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    p.setFont(font);
    for (const auto& [number, image] : menu) {
        for (int dark = 0; dark < 2; ++dark) {
            const QRectF cell(x, y + dark * 80, 12 * zoom, 12 * zoom);
            p.fillRect(cell, dark ? QColor(0x30, 0x33, 0x38) : Qt::white);
            p.drawImage(cell, image);
            // Each picture appears twice, magnified six times into a 72-pixel cell and at its true
            // size beside it. The light row comes first and the dark row 80 pixels below it.
            p.drawImage(QPointF(x + 12 * zoom + 4, y + dark * 80), image);
        }
        p.setPen(Qt::black);
        p.drawText(QPointF(x, y + 172), QString::number(number));
        // Each column takes 102 pixels, so x runs 10, 112, 214, 316, 418, 520, and the next step
        // to 622 wraps. That gives six pictures per row. The 15 pictures make rows at y 310, 500
        // and 690, whose last labels at y 862 fit the sheet's height of 900.
        x += 12 * zoom + 30;
        if (x > 600) {
            x = 10;
            y += 190;
        }
    }
    return sheet;
}

} // namespace

int main(int argc, char** argv)
{
    // A QGuiApplication must exist before fonts can be used and text drawn into the images.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_artwork <resources folder> [preview.png]\n");
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const QString images = resources + QStringLiteral("/images");
    // mkpath makes the images folder and any parent folders it needs; it does nothing when they
    // already exist.
    QDir().mkpath(images);

    bool ok = true;
    const QImage icon = AppIcon(256);
    // ok collects every Save result with &=. One failed write does not stop the rest, but it makes
    // the exit status 1.
    ok &= Save(icon, images + QStringLiteral("/app.png"));
    // The same 256-pixel icon is written twice, once among the images and once directly in the
    // resources folder.
    ok &= Save(icon, resources + QStringLiteral("/tandemweaver.png"));
    const QImage top = TopBanner();
    const QImage bottom = BottomBanner();
    ok &= Save(top, images + QStringLiteral("/banner-top.png"));
    ok &= Save(bottom, images + QStringLiteral("/banner-bottom.png"));
    std::map<int, QImage> menu;
    for (const auto& [number, draw] : MenuPictures()) {
        menu[number] = MenuPicture(draw);
        ok &= Save(menu[number], images + QStringLiteral("/menu-%1.png").arg(number));
    }
    if (argc > 2)
        ok &= Save(Preview(icon, top, bottom, menu), QString::fromLocal8Bit(argv[2]));
    return ok ? 0 : 1;
}
