#pragma once

#include <QWidget>

namespace wick {

class WickModel;

// The clean output window: the program output alone, with no operator controls, on the window's
// own dark ground where the output leaves areas transparent. Made when the operator asks for it,
// deleted when closed, so that its surface leaves the native output with it.
class CleanOutputWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString kID = QStringLiteral("clean-output");
    static inline const QString kTitle = QStringLiteral("Clean Presentation Output");
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 540;

    explicit CleanOutputWindow(WickModel& model, QWidget* parent = nullptr);
    ~CleanOutputWindow() override;

    QWidget* content() const { return m_content; }

private:
    QWidget* m_content;
};

} // namespace wick
