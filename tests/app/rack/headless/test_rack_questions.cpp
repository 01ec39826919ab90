// The rack owner asks the user only through its question interface: a rack
// model with scripted answers and no widgets, and one with nobody to ask.
#include "app/app_prefs.h"
#include "app/app_quilobject.h"
#include "device/memory/dev_memthread.h"
#include "tests/support/test_support.h"

#include <QSettings>
#include <QStringList>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace {

using Answer = Quil::RackQuestions::Answer;
using Quil::DEV_E_FAIL;

// The rack stores its folder and interface in the preferences: those of
// this program live in a folder of its own, never in the user's.
class OwnPreferences : public testing::Environment {
public:
    // Runs once before any test. Pointing the user-scope native path at the temporary folder makes
    // each user-scope QSettings, the rack's preferences included, read and write there.
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.path()));
    }
    // The file that QSettings names for organization Valdor and application Quillon under the
    // redirected folder; the leaving test compares it with that store's fileName().
    QString file() const { return QString::fromStdString(folder.file("Valdor/Quillon.conf")); }

private:
    qtest::TempDir folder;
};
// gtest takes ownership of the environment; the kept pointer lets a test read the redirected file
// path.
auto* const kOwnPreferences = static_cast<OwnPreferences*>(testing::AddGlobalTestEnvironment(new OwnPreferences));

// Answers from a script and notes every question.
class ScriptedQuestions final : public Quil::RackQuestions {
public:
    // Taken front first, one per askToSave; once it is empty every further question is answered
    // Cancel.
    std::deque<Answer> answers;
    JResult saveResult = 0;
    // Returned by saveIfWanted; with false, the leaving test expects saveSettings to fail and
    // canQuit to be false.
    bool leave = true;
    QStringList asked;
    QStringList warnings;
    int saves = 0;
    // Runs inside warn, while that warning is still being shown, so a test can report the same
    // address again from within it.
    std::function<void()> duringWarning;
    QString folder = QStringLiteral("/tmp");

    Answer askToSave(const QString& text, bool withCancel) override
    {
        // The "|cancel" suffix records whether Cancel was offered, so one string comparison checks
        // both the text and the buttons.
        asked << text + (withCancel ? "|cancel" : "");
        if (answers.empty())
            return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void warn(const QString& text) override
    {
        warnings << text;
        if (duringWarning)
            duringWarning();
    }
    bool modalOpen() const override { return false; }
    JResult openFile(QWidget*) override { return DEV_E_FAIL; }
    JResult saveFileAs(QWidget*) override
    {
        ++saves;
        return saveResult;
    }
    bool saveIfWanted(QWidget*) override { return leave; }
    void setDirty(bool) override { }
    JResult setDefaultDir(const QString& dir) override
    {
        folder = dir;
        return 0;
    }
    QString defaultDir() const override { return folder; }
};

class RackQuestionsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Quil::createMemThread()); }
    void TearDown() override
    {
        // The rack goes first, while the memory thread it was built on still exists.
        rack.reset();
        Quil::destroyMemThread();
    }
    // A rack with a mounted slot and the scripted answers.
    ScriptedQuestions& mountedRack()
    {
        // Replaces any earlier rack, so a reference from an earlier call no longer points at live
        // questions.
        rack = std::make_unique<Quil::QuilObject>();
        auto questions = std::make_unique<ScriptedQuestions>();
        ScriptedQuestions& q = *questions;
        // The rack owns the questions; q stays valid for as long as this rack lives.
        rack->setQuestions(std::move(questions));
        // A mounted slot 2 gives the interface change something to reset, seen as MODEL_NONE
        // afterwards.
        EXPECT_EQ(rack->mountModel(2, Quil::MODEL_BROXL_D3), 0);
        return q;
    }
    std::unique_ptr<Quil::QuilObject> rack;
};

const char* const kInterfaceQuestion
    = "Changing network setup initializes current setting.\n Will you save current setting?|cancel";

TEST_F(RackQuestionsTest, ChangingTheInterfaceFollowsTheAnswer)
{
    struct Row {
        const char* name;
        Answer answer;
        JResult saveResult;
        JResult expected;
        int saves;
        bool reset;
    };
    // For example, Yes with a failing save makes one save attempt, returns that DEV_E_FAIL and
    // leaves slot 2 mounted; Cancel never saves and fails too.
    const Row rows[] = {
        {"cancel keeps the rack", Answer::Cancel, 0, DEV_E_FAIL, 0, false},
        {"no resets unsaved", Answer::No, 0, 0, 0, true},
        {"yes saves, then resets", Answer::Yes, 0, 0, 1, true},
        {"a failed save keeps the rack", Answer::Yes, DEV_E_FAIL, DEV_E_FAIL, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh rack, so a reset in one row cannot affect the next.
        ScriptedQuestions& q = mountedRack();
        q.answers = {row.answer};
        q.saveResult = row.saveResult;
        EXPECT_EQ(rack->setNetworkInterface(QStringLiteral("02:00:00:00:99:99"), QString(), true), row.expected);
        EXPECT_EQ(q.asked, QStringList{kInterfaceQuestion});
        EXPECT_EQ(q.saves, row.saves);
        EXPECT_EQ(rack->modelType(2), row.reset ? Quil::MODEL_NONE : Quil::MODEL_BROXL_D3);
    }
}

TEST_F(RackQuestionsTest, DuplicateAddressWarnsOncePerAddressAtATime)
{
    ScriptedQuestions& q = mountedRack();
    const QString ip = QStringLiteral("10.0.0.7");
    // Called while the first warning is open; the EXPECT inside expects 0 and no second entry in
    // warnings.
    q.duringWarning = [&] {
        // Reported again while its warning is open: no second warning.
        EXPECT_EQ(rack->foundDuplicateIPDevSlot(QStringLiteral("B"), QStringLiteral("A"), ip), 0);
    };
    EXPECT_EQ(rack->foundDuplicateIPDevSlot(QStringLiteral("B"), QStringLiteral("A"), ip), 0);
    ASSERT_EQ(q.warnings.size(), 1);
    EXPECT_EQ(q.warnings[0],
        QStringLiteral("Duplicate IP address!\n\nB \n has the same IP address as \nA . \n\n"
                       "The IP address is 10.0.0.7.\n\nCorrect IP address of the device. "));
    // With nothing left to run inside warn, the next report comes while no warning is open and
    // warns again.
    q.duringWarning = nullptr;
    EXPECT_EQ(rack->foundDuplicateIPDevSlot(QStringLiteral("B"), QStringLiteral("A"), ip), 0);
    EXPECT_EQ(q.warnings.size(), 2) << "closed warnings do not silence the address";
}

TEST_F(RackQuestionsTest, LeavingFollowsTheSaveQuestionAndStoresTheFolder)
{
    ScriptedQuestions& q = mountedRack();
    q.folder = QStringLiteral("/srv/setups");
    q.leave = false;
    EXPECT_EQ(rack->saveSettings(nullptr), DEV_E_FAIL);
    EXPECT_FALSE(rack->canQuit());
    q.leave = true;
    EXPECT_TRUE(rack->canQuit());
    // Leaving stores the folder that the questions give as their default in the preferences.
    EXPECT_EQ(Quil::QuilPrefs::instance().value(Quil::QuilPrefs::kDefaultDir).toString(), q.folder);
    // In this program's own preferences file.
    const QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Valdor", "Quillon");
    EXPECT_EQ(stored.fileName(), kOwnPreferences->file());
    EXPECT_EQ(stored.value(Quil::QuilPrefs::kDefaultDir).toString(), q.folder);
}

TEST_F(RackQuestionsTest, NobodyToAskAnswersNo)
{
    // No setQuestions call, so the rack has nobody to ask; the change below goes ahead as if
    // answered No, and the dialogs fail.
    rack = std::make_unique<Quil::QuilObject>();
    ASSERT_EQ(rack->questions(), nullptr);
    ASSERT_EQ(rack->mountModel(2, Quil::MODEL_BROXL_D3), 0);
    EXPECT_EQ(rack->setNetworkInterface(QStringLiteral("02:00:00:00:99:99"), QString(), true), 0);
    EXPECT_EQ(rack->modelType(2), Quil::MODEL_NONE);
    EXPECT_EQ(rack->openFile(nullptr), DEV_E_FAIL);
    EXPECT_EQ(rack->saveFileAs(nullptr), DEV_E_FAIL);
    EXPECT_EQ(rack->foundDuplicateIPDevSlot(QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("10.0.0.7")), 0);
    EXPECT_TRUE(rack->canQuit());
}

} // namespace
