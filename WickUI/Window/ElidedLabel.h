#pragma once

#include <QWidget>

namespace wick {

// Text wrapped to the widget's width and cut to at most a number of lines, the last one ending in
// an ellipsis when the text goes on. A QLabel can wrap but not cap its lines. Assistive
// technologies read the whole text as the widget's name and hear of every change.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(int maximumLines, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    int maximumLines() const { return m_maximumLines; }
    // The lines as shown at the current width, the last one elided when the text was cut.
    QStringList shownLines() const { return shownLines(width()); }
    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    int m_maximumLines;
};

} // namespace wick
