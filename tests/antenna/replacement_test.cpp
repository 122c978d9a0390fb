// The replacement of the list on its own, in a directory of the test's below the list's (the
// harness's empty tmpfs): what a commit, an abandon and the cap leave, and which temporary
// files that others left the next replacement removes.
#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "replacement.h"

namespace {

class ReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string list = AERKIND_LIST_PATH;
        dir_ = list.substr(0, list.rfind('/')) + "/replacement";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        path_ = dir_ + "/list.txt";
        harness::write_file(path_, "old\n");
    }
    void TearDown() override
    {
        for (const std::string &name : entries())
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }

    // The directory's entries, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        DIR *dir = opendir(dir_.c_str());
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    // A temporary file as another writer leaves it: its mode, its age, held locked or not.
    int leave(const std::string &name, mode_t mode, time_t age, bool locked)
    {
        const std::string path = dir_ + "/" + name;
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        fchmod(fd, mode);
        const timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        futimens(fd, times);
        if (locked) {
            EXPECT_EQ(flock(fd, LOCK_EX), 0);
            return fd;
        }
        close(fd);
        return -1;
    }

    std::string dir_, path_;
};

TEST_F(ReplacementTest, CommitReplacesTheFileWholeWithItsMode)
{
    chmod(path_.c_str(), 0604);
    Replacement list(path_.c_str(), 100);
    ASSERT_TRUE(list.open());
    EXPECT_EQ(entries().size(), 2u); // the file and the temporary beside it
    list.write("first part\n", 11);
    list.restart(); // a part with a file name took the place of the first
    list.write("new\n", 4);
    EXPECT_EQ(harness::read_file(path_), "old\n");
    EXPECT_TRUE(list.commit());

    EXPECT_EQ(harness::read_file(path_), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"list.txt"});
    struct stat status;
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
}

TEST_F(ReplacementTest, AbandonAndTheCapLeaveTheFile)
{
    {
        Replacement list(path_.c_str(), 100);
        ASSERT_TRUE(list.open());
        list.write("new\n", 4);
        list.abandon();
    }
    {
        Replacement list(path_.c_str(), 4);
        ASSERT_TRUE(list.open());
        list.write("new\n", 4);
        list.write("x", 1);
        EXPECT_TRUE(list.over_cap());
        EXPECT_FALSE(list.commit());
    }
    {
        Replacement list(path_.c_str(), 100);
        ASSERT_TRUE(list.open());
        list.write("never committed\n", 16);
    } // gone with its owner
    EXPECT_EQ(harness::read_file(path_), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"list.txt"});
}

// A marked file nobody holds was left by a killed writer; an unmarked one may be a writer's
// between creating and locking it, until it is older than that takes; a held one is a writer's.
TEST_F(ReplacementTest, OpenRemovesOnlyWhatNoWriterHolds)
{
    leave("list.txt.AAAAAA", 0400, 0, false);            // marked, not held: stale
    leave("list.txt.BBBBBB", 0600, 0, false);            // unmarked, new: a writer's
    leave("list.txt.CCCCCC", 0600, 60, false);           // unmarked, a minute old: stale
    int held = leave("list.txt.DDDDDD", 0400, 60, true); // marked and held: a writer's
    leave("list.txt.EEEEE", 0400, 60, false);            // not a temporary's name
    leave("other.txt.FFFFFF", 0400, 60, false);          // another file's

    Replacement list(path_.c_str(), 100);
    ASSERT_TRUE(list.open());
    list.abandon();

    EXPECT_EQ(entries(), (std::vector<std::string>{"list.txt", "list.txt.BBBBBB", "list.txt.DDDDDD",
                                                   "list.txt.EEEEE", "other.txt.FFFFFF"}));
    close(held);
}

} // namespace
