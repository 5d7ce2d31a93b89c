#include "WickUI/Window/CleanOutputWindow.h"

#include "WickUI/Window/Icons.h"
#include "WickUI/Window/PresentationOutputView.h"
#include "WickUI/Window/Theme.h"

#include <QVBoxLayout>

namespace wick {

CleanOutputWindow::CleanOutputWindow(WickModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_content(new PresentationOutputView(&model, true, this))
{
    setObjectName(QStringLiteral("cleanOutputWindow"));
    setWindowTitle(kTitle);
    setWindowIcon(icons::applicationIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme::windowBackground());
    setPalette(ground);
    m_content->setObjectName(QStringLiteral("cleanOutput"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    resize(kDefaultWidth, kDefaultHeight);
}

CleanOutputWindow::~CleanOutputWindow() = default;

} // namespace wick
