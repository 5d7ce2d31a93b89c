/*
 * Builds the paired feed's row of start, copy and stop buttons, its status and picture-counter
 * captions and the local monitor below, and keeps them in step with the model. The buttons call
 * the model's feed slots directly, and each of four model signals reruns follow, which rereads
 * every value shown.
 */
#include "WickUI/Window/PresentationAudioControls.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/LocalMonitorControls.h"
#include "WickUI/Window/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wick {

namespace {

QLabel* caption2(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Status and diagnostics come from the model as text and are drawn as they stand, never as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::font(theme::TextStyle::caption2));
    theme::setTextColour(*label, theme::secondaryText());
    return label;
}

QPushButton* smallButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(theme::font(theme::TextStyle::caption));
    return button;
}

} // namespace

PresentationAudioControls::PresentationAudioControls(WickModel* model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Tessaline picture + sound"), this);
    QFont titleFont = theme::font(theme::TextStyle::caption);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    row->addWidget(title);
    row->addStretch(1);
    m_start = smallButton(QStringLiteral("Start paired feed"), this);
    m_copy = smallButton(QStringLiteral("Copy connection address"), this);
    m_stop = smallButton(QStringLiteral("Stop paired feed"), this);
    row->addWidget(m_start);
    row->addWidget(m_copy);
    row->addWidget(m_stop);
    column->addLayout(row);

    m_status = caption2(this);
    column->addWidget(m_status);
    m_diagnostics = caption2(this);
    column->addWidget(m_diagnostics);
    // The model must be non-null here: it is dereferenced for its monitor, though follow later
    // tolerates it being gone.
    m_monitor = new LocalMonitorControls(model->monitor(), this);
    column->addWidget(m_monitor);

    connect(m_start, &QPushButton::clicked, model, &WickModel::startMediaFeed);
    connect(m_copy, &QPushButton::clicked, model, &WickModel::copyMediaAddress);
    connect(m_stop, &QPushButton::clicked, model, &WickModel::stopMediaFeed);
    for (auto signal : {&WickModel::mediaRunningChanged, &WickModel::mediaAddressChanged,
                        &WickModel::mediaStatusChanged, &WickModel::mediaPictureDiagnosticsChanged})
        connect(model, signal, this, &PresentationAudioControls::follow);
    // Run once so the first state shows before any signal arrives.
    follow();
}

void PresentationAudioControls::follow()
{
    // m_model is a QPointer, so once the model is destroyed the controls stay as they were.
    if (!m_model)
        return;
    const bool running = m_model->mediaRunning();
    m_start->setVisible(!running);
    // Copy is offered only while the feed runs and the model holds an address; a running feed
    // without one shows Stop alone.
    m_copy->setVisible(running && m_model->mediaAddress().has_value());
    m_stop->setVisible(running);
    m_status->setText(m_model->mediaStatus());
    m_diagnostics->setText(m_model->mediaPictureDiagnostics());
    // The status is set in every state, but the counters show only while the feed runs.
    m_diagnostics->setVisible(running);
}

} // namespace wick
