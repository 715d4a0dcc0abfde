/*
 * Runs the dialog that gathers a track copy request and hands it to copyTrack. The constructor
 * builds the controls and wires them once, and each opening goes through showEvent to initialise,
 * which resets the step fields and refills the four lists. From then on the pattern and track
 * members follow the lists, and choosing a pattern refills the track list beside it. The step
 * fields and buttons hold their own values until accept reads them. Names are read and the copy is
 * made under the sequencer lock, which is released before any widget is updated or signal sent.
 */
#include "dialogs/TrackCopyDlg.h"

#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "sequencer/TrackCopy.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStringList>
#include <cstring>

namespace kw {

namespace {

constexpr int kCopyId = ctl::Ok; // the COPY button is the dialog's OK
// Where the dialog stands over its owner, in dialog units.
constexpr int kLeft = 30;
constexpr int kTop = 30;

// Reads at most `size` characters, so a name that fills its field without a terminating zero is
// not read past its end.
QString latin1(const char* text, std::size_t size) {
    return QString::fromLatin1(text, qsizetype(strnlen(text, size)));
}

// An index out of range falls back to 0, not to the nearest end: with 4 patterns, 7 becomes 0. A
// count of 0 also gives 0, so the list fillers still have to check it against their entries.
int clampIndex(int index, int count) {
    return index >= 0 && index < count ? index : 0;
}

} // namespace

CTrackCopyDlg::CTrackCopyDlg(const TrackCopyServices& services, QWidget* parent)
    : QDialog(parent), firstStepEdit(services.keys, services.messages),
      lastStepEdit(services.keys, services.messages), toStepEdit(services.keys, services.messages),
      m_services(services) {
    // Has to come first, because the lookups below search for the controls it creates.
    buildDialog(trackCopyTemplate(), this);
    m_sourcePatterns = findControlAs<QComboBox>(this, kSourcePatternId);
    m_sourceTracks = findControlAs<QComboBox>(this, kSourceTrackId);
    m_destPatterns = findControlAs<QComboBox>(this, kDestPatternId);
    m_destTracks = findControlAs<QComboBox>(this, kDestTrackId);
    m_wrap = findControlAs<Option3D>(this, kWrapId);
    m_truncate = findControlAs<Option3D>(this, kTruncateId);
    m_copyNoteData = findControlAs<Check3D>(this, kCopyNoteDataId);

    // The controls live as long as the dialog, so the fields take them over once; each opening
    // then sets the values anew.
    firstStepEdit.Attach(this, kFirstStepId, CNumberEdit::kIntegerField, 0);
    lastStepEdit.Attach(this, kLastStepId, CNumberEdit::kIntegerField, 0);
    toStepEdit.Attach(this, kToStepId, CNumberEdit::kIntegerField, 0);
    for (CNumberEdit* field : {&firstStepEdit, &lastStepEdit, &toStepEdit}) {
        field->SetRange(1, kStepsPerTrack);
    }
    connect(&toStepEdit, &CNumberEdit::changed, this, &CTrackCopyDlg::updateOverflowButtons);

    connect(m_sourcePatterns, &QComboBox::currentIndexChanged, this,
            &CTrackCopyDlg::sourcePatternChosen);
    connect(m_destPatterns, &QComboBox::currentIndexChanged, this,
            &CTrackCopyDlg::destPatternChosen);
    // A refill of the track list is silent, so only a choice made outside fillTrackList changes
    // the stored track.
    connect(m_sourceTracks, &QComboBox::currentIndexChanged, this,
            [this](int i) { sourceTrack = i; });
    connect(m_destTracks, &QComboBox::currentIndexChanged, this, [this](int i) { destTrack = i; });

    connect(findControlAs<QPushButton>(this, kCopyId), &QPushButton::clicked, this,
            &CTrackCopyDlg::accept);
    connect(findControlAs<QPushButton>(this, ctl::Cancel), &QPushButton::clicked, this,
            &CTrackCopyDlg::reject);
    connect(findControlAs<QPushButton>(this, kHelpId), &QPushButton::clicked, this,
            &CTrackCopyDlg::showHelp);
}

void CTrackCopyDlg::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Resetting on those would throw away what the user has entered.
    if (!event->spontaneous()) {
        initialise();
        if (QWidget* owner = parentWidget()) {
            const QRect at = dialogUnitsToPixels(kLeft, kTop, 0, 0);
            // A top-level window is moved in screen coordinates, so the offset inside the owner is
            // mapped first.
            move(owner->mapToGlobal(at.topLeft()));
        }
    }
    QDialog::showEvent(event);
}

void CTrackCopyDlg::initialise() {
    firstStepEdit.SetValue(1);
    lastStepEdit.SetValue(kStepsPerTrack);
    toStepEdit.SetValue(1);
    updateOverflowButtons(); // also when the text did not change from the last opening
    m_copyNoteData->setValue(0);

    // Without a state the count is 0, both pattern indices become 0 and the lists stay empty.
    const int patterns = m_seqState ? m_seqState->patternCount : 0;
    sourcePattern = clampIndex(sourcePattern, patterns);
    destPattern = clampIndex(destPattern, patterns);
    sourceTrack = clampIndex(sourceTrack, kTracksPerPattern);
    destTrack = clampIndex(destTrack, kTracksPerPattern);
    fillPatternList(m_sourcePatterns, sourcePattern);
    fillPatternList(m_destPatterns, destPattern);
    fillTrackList(m_sourceTracks, sourcePattern, sourceTrack);
    fillTrackList(m_destTracks, destPattern, destTrack);
}

void CTrackCopyDlg::fillPatternList(QComboBox* list, int selected) {
    QStringList names;
    if (m_seqState) {
        SequencerGuard guard(m_services.lock);
        for (int i = 0; i < m_seqState->patternCount; ++i) {
            const Pattern* p = patternAt(m_seqState, i);
            // A pattern that cannot be found still gets an empty entry, so that row i always
            // stands for pattern i.
            names.append(p ? latin1(p->name, kPatternNameSize) : QString());
        }
    }
    // Clearing and refilling moves the current index, and the connected handlers would then
    // overwrite the caller's preset with -1 or 0.
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItems(names);
    list->setCurrentIndex(selected < names.size() ? selected : -1);
}

void CTrackCopyDlg::fillTrackList(QComboBox* list, int pattern, int selected) {
    QStringList entries;
    if (m_seqState) {
        SequencerGuard guard(m_services.lock);
        if (const Pattern* p = patternAt(m_seqState, pattern)) {
            for (int t = 0; t < kTracksPerPattern; ++t) {
                // Tracks are numbered from 1 for display, so track 0 named "Kick" reads "1:Kick".
                // The name is inserted last, so a "%1" inside it is not taken for a placeholder.
                entries.append(QStringLiteral("%1:%2").arg(t + 1).arg(
                    latin1(p->tracks[t].name, kTrackNameSize)));
            }
        }
    }
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItems(entries);
    // With no pattern to read, nothing is selected, while the stored track index keeps its value.
    list->setCurrentIndex(selected < entries.size() ? selected : -1);
}

void CTrackCopyDlg::sourcePatternChosen(int index) {
    sourcePattern = index;
    // The track index is carried over, so the same track number is selected in the new pattern.
    fillTrackList(m_sourceTracks, sourcePattern, sourceTrack);
}

void CTrackCopyDlg::destPatternChosen(int index) {
    destPattern = index;
    fillTrackList(m_destTracks, destPattern, destTrack);
}

void CTrackCopyDlg::updateOverflowButtons() {
    const int to = CNumberEdit::readInteger(toStepEdit.edit() ? toStepEdit.edit()->text() : "");
    if (to <= 1) {
        // A copy that starts at the first step cannot run past the last one. The buttons exclude
        // each other, yet both stand unchecked here; setValue(0) can do that.
        m_wrap->setValue(0);
        m_truncate->setValue(0);
        m_wrap->setEnabledValue(0);
        m_truncate->setEnabledValue(0);
        return;
    }
    m_wrap->setEnabledValue(1);
    m_truncate->setEnabledValue(1);
    // Wrap is the default only when neither button is set, as after a start at step 1. Going from
    // 1 to 5 selects Wrap, while going from 5 to 9 keeps a Truncate already chosen.
    if (!m_wrap->value() && !m_truncate->value()) {
        m_wrap->setValue(1);
    }
}

void CTrackCopyDlg::showHelp() {
    m_services.help.showContext(parentWidget(), kHelpContext);
}

void CTrackCopyDlg::accept() {
    // The fields count steps from 1 and the request from 0, so 1 to 32 becomes 0 to 31.
    const int first = firstStepEdit.value() - 1;
    const int last = lastStepEdit.value() - 1;
    // Equal ends are accepted and copy a single step.
    if (first > last) {
        m_services.messages.show(this, QString::fromLatin1(text::kEndBeforeStart));
        return;
    }
    if (!m_seqState) {
        return;
    }
    // With both overflow buttons unchecked the request says Truncate. That happens for a copy to
    // step 1, where even the full 32 steps fit, so the choice makes no difference.
    const TrackCopyRequest request{
        .sourcePattern = sourcePattern,
        .sourceTrack = sourceTrack,
        .destPattern = destPattern,
        .destTrack = destTrack,
        .firstStep = first,
        .lastStep = last,
        .toStep = toStepEdit.value() - 1,
        .overflow = m_wrap->value() ? CopyOverflow::Wrap : CopyOverflow::Truncate,
        .noteData = m_copyNoteData->value() ? CopyNoteData::Copy : CopyNoteData::Keep,
    };
    TrackCopyStatus status;
    {
        // The guard's block ends before the signal below, so a directly connected slot can take
        // the lock itself.
        SequencerGuard guard(m_services.lock);
        status = copyTrack(m_services.midi, m_seqState, request);
    }
    if (status != TrackCopyStatus::Copied) {
        return; // the lists always name a pattern and a track; nothing was changed
    }
    // Sent before the dialog closes, so directly connected slots have run by the time the modal
    // call returns.
    emit trackCopied(destPattern, destTrack);
    QDialog::accept();
}

} // namespace kw
