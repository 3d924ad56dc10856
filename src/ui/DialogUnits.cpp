/*
 * Converts dialog units to pixels: the constructor fixes a horizontal and a vertical base from the
 * font's metrics, and X, Y and Rect scale by them with rounding.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>

namespace tw {

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average over the 52 letters, rounded as the dialog templates expect.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average width; adding 1 and halving rounds it, so 338 pixels give
    // 7, and X(4) is (4 * 7 + 2) / 4 = 7.
    m_baseX = qMax(1, (letters / 26 + 1) / 2);
    m_baseY = qMax(1, metrics.height());
}

int DialogUnits::X(int units) const
{
    return (units * m_baseX + 2) / 4;
}

int DialogUnits::Y(int units) const
{
    return (units * m_baseY + 4) / 8;
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}

} // namespace tw
