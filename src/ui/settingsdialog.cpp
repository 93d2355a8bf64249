#include "ui/settingsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "app/settingsstore.h"

settings::settings(QWidget *parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("settings"));
    resize(159, 118);
    setWindowTitle(QApplication::translate("settings", "settings"));
    setFixedSize(width(), height());

    // The boxes are wider than the dialog on purpose: their texts are cut off
    // at its right edge rather than wrapped.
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
    saveButton->setGeometry(10, 90, 60, 20);
    connect(saveButton, &QPushButton::clicked, this, &settings::saveClicked);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setGeometry(90, 90, 60, 20);
    connect(cancelButton, &QPushButton::clicked, this, &settings::cancelClicked);

    const QSettings file = openSettingsFile();
    windowsStartupBox->setChecked(readFlag(file, SettingsFlag::WindowsStartup));
    startupApplyBox->setChecked(readFlag(file, SettingsFlag::StartupApply));
    trayMinimizeBox->setChecked(readFlag(file, SettingsFlag::TrayMinimize));
}

void settings::saveClicked()
{
    const bool startAtLogon = windowsStartupBox->isChecked();
    QString error;
    if (!updateAutostartEntry(startAtLogon, &error)) {
        // Save is all or nothing: the flags are not written, so the file
        // never claims a start at logon that is not registered, and the
        // dialog stays open for the user to uncheck the box or cancel.
        QMessageBox::warning(this, QStringLiteral("Gamvex"),
                             (startAtLogon ? QStringLiteral("Gamvex cannot be set to start at logon:\n")
                                           : QStringLiteral("Gamvex's start at logon cannot be removed:\n")) +
                                 error,
                             QMessageBox::Ok);
        return;
    }
    {
        QSettings file = openSettingsFile();
        writeFlag(file, SettingsFlag::WindowsStartup, startAtLogon);
        writeFlag(file, SettingsFlag::StartupApply, startupApplyBox->isChecked());
        writeFlag(file, SettingsFlag::TrayMinimize, trayMinimizeBox->isChecked());
    }
    // The caller ignores the result; Save and Cancel both end with 0.
    done(0);
}

void settings::cancelClicked()
{
    done(0);
}
