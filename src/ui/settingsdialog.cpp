#include "ui/settingsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include "app/settingsstore.h"

settings::settings(QWidget *parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("settings"));
    resize(159, 118);
    setWindowTitle(QApplication::translate("settings", "settings"));

    // The boxes are 250 wide, wider than the dialog on purpose: the dialog is
    // only as wide as their texts need (159 where they fit), so its right
    // edge cuts empty box, never text.
#ifdef _WIN32
    windowsStartupBox = new QCheckBox(QStringLiteral("Start with Windows"), this);
#else
    windowsStartupBox = new QCheckBox(QStringLiteral("Start at login"), this);
#endif
    windowsStartupBox->setGeometry(10, 10, 250, 20);
    startupApplyBox = new QCheckBox(QStringLiteral("Apply profiles at startup"), this);
    startupApplyBox->setGeometry(10, 35, 250, 20);
    startupApplyBox->setToolTip(QStringLiteral("even if Lock profile(s) is disabled"));
    trayMinimizeBox = new QCheckBox(QStringLiteral("Minimize to tray"), this);
    trayMinimizeBox->setGeometry(10, 60, 250, 20);
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    connect(saveButton, &QPushButton::clicked, this, &settings::saveClicked);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, &settings::cancelClicked);

    // The list of programs the lock gives way to, below the three boxes,
    // where the buttons were; the buttons move below it, as far apart as
    // before and as far from the bottom.
    pauseProgramsLabel = new QLabel(QStringLiteral("Pause the lock while these run"), this);
    const QSize labelText = pauseProgramsLabel->sizeHint();
    pauseProgramsLabel->setGeometry(10, 90, std::max(139, labelText.width()), std::max(20, labelText.height()));
    pauseProgramsEdit = new QPlainTextEdit(this);
    pauseProgramsEdit->setPlaceholderText(QStringLiteral("one program name per line,\ne.g. mpv or game.exe"));
    pauseProgramsEdit->setToolTip(QStringLiteral("While one of these programs runs, the lock neither restores "
                                                 "nor writes a ramp"));
    pauseProgramsEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    pauseProgramsEdit->setTabChangesFocus(true);
    // Four lines of text and the frame around them.
    const int editHeight = std::max(80, 4 * pauseProgramsEdit->fontMetrics().lineSpacing() +
                                            2 * pauseProgramsEdit->frameWidth() + 8);

    // Wide enough for every text; the small width where the texts fit.
    int textRight = pauseProgramsLabel->geometry().right();
    for (const QCheckBox *box : {windowsStartupBox, startupApplyBox, trayMinimizeBox})
        textRight = std::max(textRight, box->x() + box->sizeHint().width() - 1);
    const int dialogWidth = std::max(159, textRight + 1 + 10);
    const int editTop = pauseProgramsLabel->geometry().bottom() + 1 + 4;
    pauseProgramsEdit->setGeometry(10, editTop, dialogWidth - 20, editHeight);
    const int buttonsTop = editTop + editHeight + 10;
    saveButton->setGeometry(10, buttonsTop, 60, 20);
    cancelButton->setGeometry(90, buttonsTop, 60, 20);
    resize(dialogWidth, buttonsTop + 20 + 8);
    setFixedSize(width(), height());

    const QSettings file = openSettingsFile();
    windowsStartupBox->setChecked(readFlag(file, SettingsFlag::WindowsStartup));
    startupApplyBox->setChecked(readFlag(file, SettingsFlag::StartupApply));
    trayMinimizeBox->setChecked(readFlag(file, SettingsFlag::TrayMinimize));
    pauseProgramsEdit->setPlainText(readPausePrograms(file).join(QLatin1Char('\n')));
}

void settings::saveClicked()
{
    const bool startAtLogon = windowsStartupBox->isChecked();
    QString error;
    if (!updateAutostartEntry(startAtLogon, &error)) {
        // Save is all or nothing: the flags and the list are not written, so the file
        // never claims a start at logon that is not registered, and the
        // dialog stays open for the user to uncheck the box or cancel.
        warn((startAtLogon ? QStringLiteral("Gamvex cannot be set to start at logon:\n")
                           : QStringLiteral("Gamvex's start at logon cannot be removed:\n")) +
             error);
        return;
    }
    QSettings file = openSettingsFile();
    const bool registeredBefore = readFlag(file, SettingsFlag::WindowsStartup);
    writeFlag(file, SettingsFlag::WindowsStartup, startAtLogon);
    writeFlag(file, SettingsFlag::StartupApply, startupApplyBox->isChecked());
    writeFlag(file, SettingsFlag::TrayMinimize, trayMinimizeBox->isChecked());
    writePausePrograms(file, pauseProgramsEdit->toPlainText().split(QLatin1Char('\n')));
    if (!syncSettings(file)) {
        // Nothing was saved: the start at logon goes back to what the file
        // still says, and the dialog stays open, as above.
        if (registeredBefore != startAtLogon)
            updateAutostartEntry(registeredBefore);
        warn(settingsNotSavedText());
        return;
    }
    // The caller ignores the result; Save and Cancel both end with 0.
    done(0);
}

void settings::warn(const QString &text)
{
    // The text names files and carries the system's words: plain, never markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Gamvex"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void settings::cancelClicked()
{
    done(0);
}
