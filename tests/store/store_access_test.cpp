// Who may use the records: the store creates them 0660 with the web server's group (the
// build's STORE_GROUP, www-data here), whoever creates them. Processes run as other users
// through setresuid in a forked child; the group is read from /etc/group, which a case
// replaces in the test's own mount namespace.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "records.h"
#include "semaphore.h"
#include "sharememory.h"

namespace {

struct Identity {
    const char *name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

gid_t group_id(const char *name)
{
    const struct group *entry = getgrnam(name);
    return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
}

// nobody, www-data, and nobody with www-data as a supplementary group.
Identity identity(const char *name, bool with_store_group = false)
{
    const struct passwd *user = getpwnam(name);
    if (user == nullptr)
        return {name, 0, 0, {}};
    Identity who{name, user->pw_uid, user->pw_gid, {user->pw_gid}};
    if (with_store_group)
        who.groups.push_back(group_id("www-data"));
    return who;
}

void become(const Identity &who)
{
    if (setgroups(who.groups.size(), who.groups.data()) != 0 ||
        setresgid(who.gid, who.gid, who.gid) != 0 || setresuid(who.uid, who.uid, who.uid) != 0)
        _exit(99);
}

// Runs work as who in a forked child; its exit status.
template <typename Work> int as_user(const Identity &who, Work work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        become(who);
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program run the way the web server runs it, as who.
harness::Result run_as(const Identity &who, const std::string &program, const std::string &body)
{
    const std::vector<std::string> cmd = harness::command(program);
    const std::string length = "CONTENT_LENGTH=" + std::to_string(body.size());
    std::vector<char *> argv, envp;
    for (const std::string &word : cmd)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    char method[] = "REQUEST_METHOD=POST";
    envp = {method, const_cast<char *>(length.c_str()), nullptr};
    FILE *in = tmpfile(), *out = tmpfile(), *err = tmpfile();
    fwrite(body.data(), 1, body.size(), in);
    fflush(in);
    lseek(fileno(in), 0, SEEK_SET);

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fileno(in), 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        become(who);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    harness::Result result;
    result.status = harness::finish(pid, harness::default_limit, &result.timed_out);
    for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        char chunk[4096];
        ssize_t got;
        for (off_t at = 0; (got = pread(fileno(file), chunk, sizeof chunk, at)) > 0; at += got)
            text->append(chunk, static_cast<size_t>(got));
    }
    for (FILE *file : {in, out, err})
        fclose(file);
    return result;
}

struct Ids {
    int shm, sem;
};

// The records of the namespace as they exist now (-1 where absent), not attached.
std::vector<Ids> records()
{
    const std::pair<key_t, key_t> keys[] = {{CONFIG_SHM_KEY, CONFIG_SEM_KEY},
                                            {MONITOR_SHM_KEY, MONITOR_SEM_KEY},
                                            {GNSS_SHM_KEY, GNSS_SEM_KEY}};
    std::vector<Ids> ids;
    for (const auto &[shm_key, sem_key] : keys)
        ids.push_back({shmget(shm_key, 0, 0), semget(sem_key, 0, 0)});
    return ids;
}

void remove_records()
{
    for (const Ids &ids : records()) {
        shmctl(ids.shm, IPC_RMID, nullptr);
        semctl(ids.sem, 0, IPC_RMID);
    }
}

struct Owner {
    uid_t uid;
    gid_t gid;
    unsigned mode;
    bool operator==(const Owner &other) const
    {
        return uid == other.uid && gid == other.gid && mode == other.mode;
    }
};

std::ostream &operator<<(std::ostream &out, const Owner &owner)
{
    return out << "uid " << owner.uid << " gid " << owner.gid << " mode 0" << std::oct << owner.mode
               << std::dec;
}

// The owner of each of the six, segments first.
std::vector<Owner> owners()
{
    std::vector<Owner> found;
    for (const Ids &ids : records()) {
        struct shmid_ds segment = {};
        if (shmctl(ids.shm, IPC_STAT, &segment) == 0)
            found.push_back(
                {segment.shm_perm.uid, segment.shm_perm.gid, segment.shm_perm.mode & 0777u});
        struct semid_ds set = {};
        union semun arg;
        arg.buf = &set;
        if (semctl(ids.sem, 0, IPC_STAT, arg) == 0)
            found.push_back({set.sem_perm.uid, set.sem_perm.gid, set.sem_perm.mode & 0777u});
    }
    return found;
}

const std::string progress = harness::header + R"({ "res": "0.00" })";

// Whoever creates the records, they are the store group's: the daemon as root, a program as
// the web server's user, a program of a user whose group is another.
TEST(RecordAccess, CreatedRecordsBelongToTheStoresGroup)
{
    const gid_t store = group_id("www-data");
    ASSERT_NE(store, static_cast<gid_t>(-1));
    const Identity creators[] = {identity("root"), identity("www-data"), identity("nobody", true)};
    for (const Identity &creator : creators) {
        SCOPED_TRACE(creator.name);
        remove_records();
        const harness::Result answer = run_as(creator, "fillmeter", "{}");
        EXPECT_EQ(answer.out, progress);
        EXPECT_EQ(answer.err, "");
        EXPECT_EQ(owners(), std::vector<Owner>(6, Owner{creator.uid, store, 0660}));
        for (const Ids &ids : records())
            EXPECT_EQ(harness::semaphore_value(ids.sem), 1);
    }
}

// What a process can do with the records by itself, bypassing the store: 1 read, 2 write,
// 4 take and give back each lock, for all three records.
int reach(const std::vector<Ids> &ids, const std::vector<uint8_t> &expected_first)
{
    int can = 7;
    for (size_t record = 0; record < ids.size(); ++record) {
        void *readable = shmat(ids[record].shm, nullptr, SHM_RDONLY);
        if (readable == reinterpret_cast<void *>(-1) ||
            *static_cast<uint8_t *>(readable) != expected_first[record])
            can &= ~1;
        void *writable = shmat(ids[record].shm, nullptr, 0);
        if (writable == reinterpret_cast<void *>(-1))
            can &= ~2;
        else
            *static_cast<uint8_t *>(writable) = 0xA5;
        struct sembuf take = {0, -1, IPC_NOWAIT}, give = {0, 1, 0};
        if (semop(ids[record].sem, &take, 1) != 0 || semop(ids[record].sem, &give, 1) != 0)
            can &= ~4;
    }
    return can;
}

TEST(RecordAccess, OnlyTheStoresGroupReadsWritesAndLocks)
{
    struct Case {
        Identity who;
        int can;
    };
    const Case cases[] = {
        {identity("nobody"), 0},
        {identity("www-data"), 7},
        {identity("nobody", true), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who.name + std::string(c.who.groups.size() > 1 ? " in www-data" : ""));
        uint8_t *bytes[] = {store_test::bytes_of(harness::config()),
                            store_test::bytes_of(harness::monitor()),
                            store_test::bytes_of(harness::gnss())};
        const size_t sizes[] = {sizeof(ReceiverConfig), sizeof(ReceiverMonitor), sizeof(GNSSInfo)};
        std::vector<uint8_t> first;
        for (size_t record = 0; record < 3; ++record) {
            store_test::fill_record(bytes[record], sizes[record]);
            bytes[record][0] = static_cast<uint8_t>(0x10 + record);
            first.push_back(bytes[record][0]);
        }
        const std::vector<Ids> ids = records();

        EXPECT_EQ(as_user(c.who, [&] { return reach(ids, first); }), c.can);

        for (size_t record = 0; record < 3; ++record) {
            EXPECT_EQ(bytes[record][0], c.can & 2 ? 0xA5 : first[record]) << record;
            EXPECT_EQ(harness::semaphore_value(ids[record].sem), 1) << record;
            // Nothing beyond the first byte moved.
            std::vector<uint8_t> want(sizes[record]);
            store_test::fill_record(want.data(), want.size());
            EXPECT_EQ(store_test::difference(bytes[record] + 1, want.data() + 1, want.size() - 1),
                      "")
                << record;
        }
    }
}

// A program that may not use the records gives the answer of records that cannot be attached
// and changes nothing; in the store's group it does its work.
TEST(RecordAccess, ProgramsOutsideTheGroupGiveTheirAttachFailure)
{
    struct Case {
        Identity who;
        const char *program, *body;
        std::string out, err;
        int status;
        const char *station; // the station ID stored afterwards
    };
    const std::string header = harness::header;
    const Case cases[] = {
        {identity("nobody"), "fillmeter", "{}", "", "semget failed.\n", 1, "OLD1"},
        {identity("nobody"), "stationmark", R"({"id":"NEW1"})", header, "semget failed.\n", 1,
         "OLD1"},
        {identity("www-data"), "fillmeter", "{}", progress, "", 0, "OLD1"},
        {identity("www-data"), "stationmark", R"({"id":"NEW1"})", header + "{ }",
         "stationmark: changed ENTRY_STATION_ID, posted ENTRY_SID_OP\n", 0, "NEW1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.who.name) + " " + c.program);
        ReceiverConfig &config = harness::config();
        memset(config.StationID, 0, sizeof config.StationID);
        memcpy(config.StationID, "OLD1", 4);
        harness::monitor().op = {ENTRY_NULL_OP, OP_COMPLETE};

        const harness::Result result = run_as(c.who, c.program, c.body);

        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(config.StationID)), c.station);
    }
}

// The group's number comes from /etc/group as the device has it; without the group the
// creator's group stays, the request is served, and the creator says so in one line.
TEST(RecordAccess, TheGroupIsLookedUpInEtcGroup)
{
    const std::string long_members(700, 'm');
    struct Case {
        const char *name;
        std::string file;
        gid_t gid;
        std::string err;
    };
    const std::string absent = "fillmeter: no group www-data in /etc/group: the records keep the "
                               "group of their creator\n";
    const Case cases[] = {
        {"plain", "root:x:0:\nwww-data:x:4242:\n", 4242, ""},
        {"after long lines and longer names",
         "staff:x:50:" + long_members + "\nwww-data-old:x:17:\nwww-dat:x:18:\n" +
             "www-data:!:4243:" + long_members + "\n",
         4243, ""},
        {"last line without its line end", "root:x:0:\nwww-data:x:4244:", 4244, ""},
        {"absent", "root:x:0:\nnogroup:x:65534:\n", 0, absent},
        {"a number that is none", "www-data:x:42x:\nwww-data:x::\n", 0, absent},
        {"a number out of range", "www-data:x:4294967295:\n", 0, absent},
    };
    char dir[] = "/tmp/store-group-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/group";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remove_records();
        harness::write_file(file, c.file);
        ASSERT_EQ(mount(file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);

        const harness::Result answer = harness::post("fillmeter", "{}");

        umount2("/etc/group", MNT_DETACH);
        unlink(file.c_str());
        EXPECT_EQ(answer.out, progress);
        EXPECT_EQ(answer.err, c.err);
        EXPECT_EQ(owners(), std::vector<Owner>(6, Owner{0, c.gid, 0660}));
    }
    rmdir(dir);
}

} // namespace
