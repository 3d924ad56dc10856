#pragma once

#include <QFont>
#include <QRect>

namespace tw {

// Dialog units, the measure of the window layouts: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of
// its height, so a layout grows with the font as the original one does.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

} // namespace tw
