#pragma once

#include "app/model/AppModel.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

namespace nubo {

class AppModel;
class NBOText;

// The sign-in screen of a main window while signed out: the mark, the title,
// then either the start block (a passkey, or linking this computer with a
// code) or the code block (the code to approve in a browser, the approval
// page, cancel, and the wait), the last failure and the server's host. It
// keeps no state: it redraws from the model's `signingIn`, `link` and
// `loginError`, and turns clicks into calls on the model.
class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(AppModel *model, QWidget *parent = nullptr);

    QWidget *startBlock() const { return m_start; }
    QWidget *codeBlock() const { return m_code; }
    QPushButton *passkeyButton() const { return m_passkey; }
    QPushButton *linkButton() const { return m_linkButton; }
    QLabel *codeLabel() const { return m_codeLabel; }
    QPushButton *approvalButton() const { return m_approve; }
    QPushButton *cancelButton() const { return m_cancel; }
    QWidget *errorLine() const { return m_error; }
    QString errorText() const;
    QString serverText() const;

    // Only an https page, or an http page on this computer's loopback
    // address, is opened in the browser.
    static bool isSafeApprovalURL(const QUrl &url);
    // "Code " and the code's characters (user-perceived) separated by spaces.
    static QString spokenCode(const QString &code);
    // The host of the server address, empty when it has none.
    static QString serverLine(const QUrl &server);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshLook();
    void openApprovalPage();
    static QCoro::Task<void> signInWithPasskey(QPointer<AppModel> model);

    QPointer<AppModel> m_model;
    QWidget *m_start;
    QPushButton *m_passkey;
    QPushButton *m_linkButton;
    QWidget *m_code;
    QLabel *m_codeLabel;
    QPushButton *m_approve;
    QPushButton *m_cancel;
    QWidget *m_error;
    NBOText *m_errorText;
    NBOText *m_server;
};

} // namespace nubo
