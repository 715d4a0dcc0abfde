#include "app/MidiDeviceReports.h"

#include "platform/qt/MessageBox.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

namespace kw {

QString deviceLostText(const MidiDeviceLoss& loss) {
    return QStringLiteral("The MIDI device \"%1\" is no longer available and has been closed. It "
                          "is opened again when it comes back.")
        .arg(QString::fromStdString(loss.name));
}

QString devicesBackText(const std::vector<MidiDeviceLoss>& back) {
    QStringList names;
    for (const MidiDeviceLoss& device : back) {
        names.append(QStringLiteral("\"%1\"").arg(QString::fromStdString(device.name)));
    }
    return back.size() == 1
               ? QStringLiteral("The MIDI device %1 is available again and has been reopened.")
                     .arg(names.front())
               : QStringLiteral("The MIDI devices %1 are available again and have been reopened.")
                     .arg(names.join(QStringLiteral(", ")));
}

MidiDeviceReports::MidiDeviceReports(MidiService& midi, MessageBoxService& messages)
    : m_midi(midi) {
    auto show = [&messages](QString text, MessageIcon icon) {
        QMetaObject::invokeMethod(
            qApp,
            [&messages, text, icon] { messages.show(QApplication::activeWindow(), text, icon); },
            Qt::QueuedConnection);
    };
    m_midi.setDeviceLostObserver(
        [show](const MidiDeviceLoss& loss) { show(deviceLostText(loss), MessageIcon::Warning); });
    m_midi.setDevicesBackObserver([show](const std::vector<MidiDeviceLoss>& back) {
        show(devicesBackText(back), MessageIcon::Information);
    });
}

MidiDeviceReports::~MidiDeviceReports() {
    m_midi.setDeviceLostObserver({});
    m_midi.setDevicesBackObserver({});
}

} // namespace kw
