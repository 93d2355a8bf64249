#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The small modal options dialog. The class keeps the name the meta-object
// system reports for it, "settings".
class settings : public QDialog {
    Q_OBJECT
public:
    explicit settings(QWidget *parent = nullptr);

private slots:
    void saveClicked();
    void cancelClicked();

private:
    void warn(const QString &text);

    QCheckBox *windowsStartupBox = nullptr;
    QCheckBox *startupApplyBox = nullptr;
    QCheckBox *trayMinimizeBox = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QLabel *pauseProgramsLabel = nullptr;
    QPlainTextEdit *pauseProgramsEdit = nullptr;
};
