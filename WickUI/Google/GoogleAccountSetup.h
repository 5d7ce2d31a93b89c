#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace wick {

class GoogleSlidesModel;

// The Google sheet's account setup: the desktop client identifier and secret, saving them,
// connecting and forgetting the read-only account. The secret is the one thing the sheet keeps:
// it lives only in its masked field, leaves it only as the argument of the save, and is cleared
// after every save and whenever the identifier changes.
class GoogleAccountSetup final : public QWidget {
public:
    explicit GoogleAccountSetup(GoogleSlidesModel& model, QWidget* parent = nullptr);

    QLineEdit* clientIDField() const { return m_clientID; }
    QLineEdit* secretField() const { return m_secret; }
    QLabel* connectionLine() const { return m_connection; }

    // Empties the secret field, leaving nothing of it to undo.
    void clearSecret();
    void refresh();

private:
    GoogleSlidesModel& m_model;
    QLineEdit* m_clientID;
    QLineEdit* m_secret;
    QPushButton* m_save;
    QPushButton* m_connect;
    QPushButton* m_forget;
    QLabel* m_connection;
};

} // namespace wick
