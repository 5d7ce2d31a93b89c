/*
 * Builds the account setup panel from sheet helpers and ties its fields and buttons to
 * GoogleSlidesModel. The operator's edits to the identifier go straight to the model through
 * setClientID. The model's clientIDChanged then syncs the field back, clears the secret and
 * refreshes. The secret reaches the model only through saveClientID when Save is pressed, after
 * which the field is emptied. refresh reads busy, identifier validity and connectedEmail from the
 * model and reruns on each of their change signals.
 */
#include "WickUI/Google/GoogleAccountSetup.h"

#include "WickCore/Google/GoogleAuthorization.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/RemoteLine.h"
#include "WickUI/Google/SheetText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wick {

using theme::TextStyle;

GoogleAccountSetup::GoogleAccountSetup(GoogleSlidesModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);
    column->addWidget(sheet::text(
        QStringLiteral("Uses your system browser. This development connector requests read-only access to your "
                       "Google Slides presentations and your account email. It can read all presentations the "
                       "account can access; it does not request write access. The app fetches only the deck you "
                       "select. Connect only if you approve that scope."),
        TextStyle::caption, this));

    m_clientID = new QLineEdit(this);
    m_clientID->setPlaceholderText(QStringLiteral("Desktop client identifier \u00b7 \u2026apps.") +
                                   QString::fromLatin1(GoogleAuthorization::clientSuffixHost));
    m_clientID->setAccessibleName(QStringLiteral("Desktop client identifier"));
    column->addWidget(m_clientID);

    m_secret = new QLineEdit(this);
    m_secret->setEchoMode(QLineEdit::Password);
    // These hints ask input methods not to predict, capitalise or show the typed secret. Removing
    // the context menu takes away its edit actions on the field.
    m_secret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                  Qt::ImhNoAutoUppercase);
    m_secret->setContextMenuPolicy(Qt::NoContextMenu);
    m_secret->setPlaceholderText(QStringLiteral("Desktop client secret \u00b7 saved only in the system keyring"));
    m_secret->setAccessibleName(QStringLiteral("Desktop client secret"));
    column->addWidget(m_secret);

    column->addWidget(sheet::text(
        QStringLiteral("Enter the secret directly here. Saving clears this field. Leave it empty to retain existing "
                       "system keyring setup. Forget Saved Connection removes both tokens and client setup."),
        TextStyle::caption, this, theme::secondaryText()));

    m_save = sheet::button(QStringLiteral("Save Client Setup"), this);
    m_connect = sheet::button(QStringLiteral("Connect Google\u2026"), this);
    m_forget = sheet::button(QStringLiteral("Forget Saved Connection"), this);
    column->addLayout(sheet::row({m_save, m_connect, m_forget}));

    m_connection = sheet::text(QString(), TextStyle::caption, this, theme::secondaryText());
    column->addWidget(m_connection);
    column->addWidget(sheet::text(
        QStringLiteral("This is Google file-access consent, separate from Fernhollow sign-in. Offline copies survive "
                       "disconnect; remove cached copies separately when appropriate."),
        TextStyle::caption, this, theme::secondaryText()));

    // The first fill is not a change of the identifier: the secret field is cleared only by the
    // changes that come after it.
    m_clientID->setText(m_model.clientID());
    // This runs for every identifier change, including those the panel's own typing caused. The
    // text comparison keeps such an echo from calling setText, which would reset the field and its
    // cursor.
    connect(&m_model, &GoogleSlidesModel::clientIDChanged, this, [this] {
        if (m_clientID->text() != m_model.clientID())
            m_clientID->setText(m_model.clientID());
        // Any identifier change, typed or not, drops an unsaved secret, so a secret entered for
        // one identifier is not left to be saved with another.
        clearSecret();
        refresh();
    });
    // textEdited fires only for the operator's typing, not for setText, so the fills above never
    // write back to the model.
    connect(m_clientID, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setClientID(text); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        // The secret is passed as typed, possibly empty; the note above the buttons says an empty
        // field keeps the existing keyring setup.
        m_model.saveClientID(m_secret->text());
        clearSecret();
    });
    connect(m_connect, &QPushButton::clicked, this, [this] { m_model.connect(); });
    connect(m_forget, &QPushButton::clicked, this, [this] { m_model.forgetConnection(); });
    connect(&m_model, &GoogleSlidesModel::busyChanged, this, &GoogleAccountSetup::refresh);
    connect(&m_model, &GoogleSlidesModel::connectedEmailChanged, this, &GoogleAccountSetup::refresh);
    refresh();
}

void GoogleAccountSetup::clearSecret()
{
    // A new text with no edit history: nothing of the secret is left to undo.
    m_secret->setText(QString());
}

void GoogleAccountSetup::refresh()
{
    const bool busy = m_model.busy();
    // Connect and Forget need a valid identifier but Save does not, so an identifier can be stored
    // before it validates.
    const bool valid = GoogleAuthorization::validClientID(m_model.clientID());
    m_clientID->setEnabled(!busy);
    m_secret->setEnabled(!busy);
    m_save->setEnabled(!busy);
    m_connect->setEnabled(!busy && valid);
    m_forget->setEnabled(!busy && valid);
    const std::optional<QString>& email = m_model.connectedEmail();
    // With no verified email, the line says the setup is still pending.
    m_connection->setText(email ? QStringLiteral("Connected Google account: ") + remoteLine(*email)
                                : QStringLiteral("No Google account verified in this session. Account setup remains "
                                                 "pending."));
}

} // namespace wick
