// File > Export Audio...: the bank as Start plays it, rendered into a WAV file behind a progress
// dialog; a cancelled or failed export leaves nothing behind.
#include "resources/ResourceIds.h"
#include "sequencer/Editing.h"
#include "support/Onsets.h"
#include "tests/panel/PanelFixture.h"

#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>
#include <vector>

namespace kw {
namespace {

using testing::PanelWindow;
using testing::PanelWorld;
using testing::whenModal;

constexpr int kRate = 48000;
constexpr int kSnareTrack = 1;

struct ExportRig {
    QTemporaryDir dir;
    PanelWorld world;
    PanelWindow window{world};
    CZelbView* view = window.view;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    void setStep(int track, int step, int velocity) {
        SequencerGuard guard(world.lock);
        EditStep(EditServices{world.midi, world.keys}, patternAt(view->seqState(), 0), track, step,
                 StepSet, velocity);
    }
    void exportTo(const QString& path) {
        world.fileDialogs.answer(path);
        ASSERT_TRUE(view->handlesCommand(cmd::FileExportAudio));
        view->onCommand(cmd::FileExportAudio);
    }
};

// Left plus right of a WAV file; empty when it cannot be read.
std::vector<float> readMono(const QString& path, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (f == nullptr || info.channels != 2) {
        return {};
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    *rate = info.samplerate;
    std::vector<float> mono(frames.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = frames[2 * i] + frames[2 * i + 1];
    }
    return mono;
}

// Two snare hits, half a pattern apart, at the tempo in the BPM field (not the bank's 120): the
// file holds them where Start would play them, once through the pattern.
TEST(ExportAudio, WritesWhatStartPlays) {
    ExportRig rig;
    ASSERT_TRUE(rig.window.created);
    rig.setStep(kSnareTrack, 0, 100);
    rig.setStep(kSnareTrack, 8, 100);
    rig.view->bpmField().SetValue(150);
    bool sawProgress = false;
    whenModal<QProgressDialog>([&](QProgressDialog* d) {
        sawProgress = d->maximum() > 0 && d->windowModality() != Qt::NonModal;
    });
    rig.exportTo(rig.path("beat")); // typed without its extension: the dialog adds it

    ASSERT_EQ(rig.world.fileDialogs.requests().size(), 1u);
    const FileDialogRequest& asked = rig.world.fileDialogs.requests().front();
    EXPECT_EQ(asked.form, FileDialogRequest::Form::Save);
    EXPECT_EQ(asked.defaultExtension.toStdString(), "wav");
    EXPECT_TRUE(asked.confirmOverwrite);
    EXPECT_TRUE(rig.world.messages.texts().isEmpty())
        << rig.world.messages.texts().join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(rig.files(), QStringList{QStringLiteral("beat.wav")});
    int rate = 0;
    const std::vector<float> sound = readMono(rig.path("beat.wav"), &rate);
    EXPECT_EQ(rate, kRate);
    test::OnsetOptions detector;
    detector.guardMs = 0.5;
    const std::vector<std::size_t> onsets = test::findOnsets(sound, detector);
    // Step 8 is tick 48: 48 x 2.5 s / 150 = 0.8 s.
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_NEAR(static_cast<double>(onsets[0]), 0.0, kRate / 1000);
    EXPECT_NEAR(static_cast<double>(onsets[1]), 0.8 * kRate, kRate / 1000);
    EXPECT_TRUE(sawProgress) << "the export runs behind a modal progress dialog";
}

// A long, heavy export cancelled half-way: the old file at the target is as it was and no
// temporary file is left beside it.
TEST(ExportAudio, CancelLeavesNoFileAndKeepsTheOldOne) {
    ExportRig rig;
    ASSERT_TRUE(rig.window.created);
    {
        SequencerGuard guard(rig.world.lock);
        Pattern* p = patternAt(rig.view->seqState(), 0);
        p->lastStep = kStepsPerTrack - 1;
        p->loopCount = 99; // about three minutes of every track on every step
        for (Track& t : p->tracks) {
            for (std::uint8_t& step : t.steps) {
                step = 100;
            }
        }
    }
    rig.view->bpmField().SetValue(250);
    {
        QFile old(rig.path("take.wav"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the take before");
    }
    int cancelledAt = -1;
    whenModal<QProgressDialog>([&](QProgressDialog* d) {
        auto* poll = new QTimer(d);
        QObject::connect(poll, &QTimer::timeout, d, [&cancelledAt, d, poll] {
            if (d->value() > 0 && cancelledAt < 0) {
                cancelledAt = d->value();
                poll->stop();
                if (auto* cancel = d->findChild<QPushButton*>()) {
                    cancel->click();
                }
            }
        });
        poll->start(5);
    });
    rig.exportTo(rig.path("take.wav"));
    EXPECT_GT(cancelledAt, 0);
    EXPECT_LT(cancelledAt, 1000) << "cancelled while it ran";
    EXPECT_TRUE(rig.world.messages.texts().isEmpty()) << "a cancel is not an error";
    EXPECT_EQ(rig.files(), QStringList{QStringLiteral("take.wav")});
    QFile kept(rig.path("take.wav"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), "the take before");
}

// The export works from a snapshot, so a pattern that plays goes on playing, and the engine is
// not held up while the file is written.
TEST(ExportAudio, PlaybackGoesOnDuringAnExport) {
    ExportRig rig;
    ASSERT_TRUE(rig.window.created);
    rig.world.openOutputs(rig.view->seqState(), 1);
    rig.setStep(kSnareTrack, 0, 100);
    {
        SequencerGuard guard(rig.world.lock);
        patternAt(rig.view->seqState(), 0)->loopCount = 8; // long enough to see the dialog
    }
    rig.view->StartPlayback();
    ASSERT_EQ(rig.view->seqState()->playing, 1);
    int ticksDuringExport = 0;
    whenModal<QProgressDialog>(
        [&](QProgressDialog*) { ticksDuringExport = rig.world.timer.fire(3); });
    rig.exportTo(rig.path("live.wav"));
    EXPECT_TRUE(rig.world.messages.texts().isEmpty());
    EXPECT_EQ(rig.files(), QStringList{QStringLiteral("live.wav")});
    EXPECT_EQ(rig.view->seqState()->playing, 1);
    EXPECT_EQ(ticksDuringExport, 3) << "the engine played on while the dialog was up";
    rig.view->StopPlayback();
}

// The synth settings come from the program; a sound font that cannot be loaded is said in a
// message and nothing is written.
TEST(ExportAudio, SoundFontThatCannotLoadIsSaidAndWritesNothing) {
    ExportRig rig;
    ASSERT_TRUE(rig.window.created);
    rig.setStep(kSnareTrack, 0, 100);
    const QString font = rig.path("gone.sf2");
    rig.world.synth.soundFont = QFile::encodeName(font).toStdString();
    rig.exportTo(rig.path("beat.wav"));
    ASSERT_EQ(rig.world.messages.texts().size(), 1);
    const std::string said = rig.world.messages.texts().front().toStdString();
    EXPECT_NE(said.find(rig.world.synth.soundFont), std::string::npos) << said;
    EXPECT_NE(said.find("does not exist"), std::string::npos) << said;
    EXPECT_TRUE(rig.files().isEmpty());
}

} // namespace
} // namespace kw
