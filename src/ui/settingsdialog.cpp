#include "ui/settingsdialog.h"

#include <QApplication>
#include <QCheckBox>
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
    windowsStartupBox = new QCheckBox(QStringLiteral("Start with Windows"), this);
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
    windowsStartupBox->setChecked(readFlag(file, QStringLiteral("windows_startup")));
    startupApplyBox->setChecked(readFlag(file, QStringLiteral("startup_apply")));
    trayMinimizeBox->setChecked(readFlag(file, QStringLiteral("tray_minimize")));
}

void settings::saveClicked()
{
    updateAutostartEntry(windowsStartupBox->isChecked());
    {
        QSettings file = openSettingsFile();
        writeFlag(file, QStringLiteral("windows_startup"), windowsStartupBox->isChecked());
        writeFlag(file, QStringLiteral("startup_apply"), startupApplyBox->isChecked());
        writeFlag(file, QStringLiteral("tray_minimize"), trayMinimizeBox->isChecked());
    }
    // The caller ignores the result; Save and Cancel both end with 0.
    done(0);
}

void settings::cancelClicked()
{
    done(0);
}
