#pragma once

#include <QLabel>

namespace wick {

// A wrapping caption that never grows past a number of lines: a long title or status sentence
// keeps its first lines and the layout around it stays put.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(int lines, QWidget* parent = nullptr);

    int lines() const { return m_lines; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void capHeight();

    const int m_lines;
};

} // namespace wick
