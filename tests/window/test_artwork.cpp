#include <QImage>
#include <QString>

#include <gtest/gtest.h>

// The pictures live in the static GUI library, whose linker keeps them only
// when someone asks for them by name, as the program's main() does.
static bool LoadPictures()
{
    Q_INIT_RESOURCE(tandemweaver);
    return true;
}

namespace {

const bool picturesLoaded = LoadPictures();

// The numbers of the menu items' pictures.
const int MenuPictureNumbers[] = {135, 136, 139, 141, 142, 143, 144, 148, 149, 150, 151, 152, 153, 154, 155};

QImage Resource(const QString& path)
{
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << "missing resource " << path.toStdString();
    return image;
}

} // namespace

TEST(Artwork, EveryMenuPictureIsTwelvePixelsSquareAndDrawn)
{
    for (int number : MenuPictureNumbers) {
        SCOPED_TRACE(number);
        const QImage image = Resource(QStringLiteral(":/images/menu-%1.png").arg(number));
        EXPECT_EQ(image.size(), QSize(12, 12));
        EXPECT_TRUE(image.hasAlphaChannel());
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(opaque, 20);
    }
}

TEST(Artwork, BannersFitTheirPlacesInTheWindow)
{
    const QImage top = Resource(QStringLiteral(":/images/banner-top.png"));
    const QImage bottom = Resource(QStringLiteral(":/images/banner-bottom.png"));
    // 422x44 and 423x31 dialog units at 1.5 pixels a unit, give or take a pixel.
    EXPECT_NEAR(top.width(), 633, 2);
    EXPECT_NEAR(top.height(), 66, 2);
    EXPECT_NEAR(bottom.width(), 635, 2);
    EXPECT_NEAR(bottom.height(), 47, 2);
    // The window is white, and so are the banners' corners.
    for (const QImage& banner : {top, bottom})
        EXPECT_EQ(banner.pixel(0, banner.height() / 2) | 0xff000000u, 0xffffffffu);
}

TEST(Artwork, TheProgramIconIsSquareAndLargeEnoughForEveryUse)
{
    const QImage icon = Resource(QStringLiteral(":/images/app.png"));
    EXPECT_EQ(icon.width(), icon.height());
    EXPECT_GE(icon.width(), 256);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0); // rounded, not a square block
}
