/*
 * Builds the about box from a fixed template of 235 by 55 dialog units, sized from the dialog's
 * font, with a banner picture above it. Each control below the banner is shifted down by the
 * banner's pixel height, and the fixed size adds that height too. If the picture fails to load,
 * the box shrinks back to the template alone. OK accepts the dialog.
 */
#include "window/CAboutDlg.h"

#include "settings/ProgramVersion.h"

#include "ui/DialogUnits.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace tw {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Quillbrix Tandemweaver"));
    const DialogUnits du(font());

    // The banner sits above the template's 235 x 55 units.
    const QPixmap bannerPicture(QStringLiteral(":/images/banner-top.png"));
    // Scales the picture to the template's width while keeping its proportions, and qMax avoids
    // dividing by zero. For example, a 470 by 110 picture at du.X(235) = 353 gives 353 * 110 / 470
    // = 82 pixels, since integer division drops the fraction.
    const int bannerHeight =
        bannerPicture.isNull() ? 0 : du.X(235) * bannerPicture.height() / qMax(1, bannerPicture.width());
    if (bannerHeight > 0) {
        auto* banner = new QLabel(this);
        banner->setObjectName(QStringLiteral("banner"));
        banner->setPixmap(bannerPicture);
        // Stretches the pixmap to the label's computed rectangle instead of showing it at its
        // natural size.
        banner->setScaledContents(true);
        banner->setGeometry(0, 0, du.X(235), bannerHeight);
    }

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(QIcon(QStringLiteral(":/images/app.png")).pixmap(du.X(20), du.Y(20)));
    // Template places are measured from the template's top, so each one is moved below the banner.
    icon->setGeometry(du.Rect(11, 17, 20, 20).translated(0, bannerHeight));

    auto* version = new QLabel(QStringLiteral("Quillbrix Tandemweaver Version ") + ProgramVersion(), this);
    version->setObjectName(QStringLiteral("version"));
    version->setGeometry(du.Rect(39, 7, 130, 10).translated(0, bannerHeight));

    // The licence travels with the program: the full text is in LICENSE and in
    // the package's copyright file.
    auto* licence = new QLabel(QStringLiteral("Copyright \u00a9 2026 Quillbrix. Free software under the GNU "
                                              "General Public License, version 3 or later; it comes with "
                                              "absolutely no warranty."),
                               this);
    licence->setObjectName(QStringLiteral("licence"));
    licence->setWordWrap(true);
    licence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    licence->setGeometry(du.Rect(39, 20, 135, 33).translated(0, bannerHeight));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    // As the default button, OK is pressed when Enter is hit anywhere in the box.
    ok->setDefault(true);
    ok->setGeometry(du.Rect(178, 7, 50, 16).translated(0, bannerHeight));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The same banner height as the controls' offset, so the template's bottom stays inside the
    // window.
    setFixedSize(du.X(235), du.Y(55) + bannerHeight);
}

} // namespace tw
