/*
 * Runs the gateway binary as a child process for the end-to-end tests and gives them a libcurl
 * client to call it with. A GatewayProcess owns one child at a time. The constructor prepares the
 * temporary home, and setEnv and pointUpstreamsAt fill the variables that environment() lays over
 * a short allow-list from the parent. spawn starts the binary with stdout and stderr on pipes.
 * start with wait, runToEnd, startServing and stop all end in collect, which drains both pipes,
 * reaps the child and clears the per-run state.
 */
#include "GatewayProcess.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace velmo::test {

namespace {
// Reads until end of file, so it blocks until every write end of the pipe is closed, which
// normally happens when the child exits.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}
}  // namespace

GatewayProcess::GatewayProcess(const TempDir& home) : m_home(home) {
    std::filesystem::create_directories(home.path() / "data");
    // The fixed machine id that the child reads through VELMO_MACHINE_ID_FILE.
    std::ofstream(home.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
}

GatewayProcess::~GatewayProcess() {
    // A child still running when the object is destroyed is killed with SIGKILL and reaped.
    if (m_pid > 0) stop(SIGKILL);
}

std::filesystem::path GatewayProcess::dataFolder() const {
    // This sits under the XDG_DATA_HOME that environment() passes, which is home/data.
    return m_home.path() / "data" / "VelmoRouter";
}

void GatewayProcess::pointUpstreamsAt(const std::string& origin) {
    // All thirteen provider variables get the mock's single origin.
    for (const char* p : {"OPENAI", "ANTHROPIC", "XAI", "MISTRAL", "GEMINI", "QWEN", "DEEPSEEK", "KIMI",
                          "PERPLEXITY", "TOGETHER", "DEEPINFRA", "CEREBRAS", "GEMINI_NATIVE"})
        setEnv(std::string("VELMO_UPSTREAM_") + p, origin);
}

std::vector<std::string> GatewayProcess::environment() const {
    // The map keeps one value per name and later writes win. So m_env overrides the fixed HOME,
    // XDG_DATA_HOME and machine-id entries, which in turn override anything taken from the parent.
    std::map<std::string, std::string> env;
    // Keep only what the sanitizers and the dynamic loader need from the parent.
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = kv.substr(0, eq);
        if (name == "PATH" || name.starts_with("ASAN_") || name.starts_with("UBSAN_") ||
            name.starts_with("LSAN_") || name == "LD_LIBRARY_PATH")
            env[name] = kv.substr(eq + 1);
    }
    env["HOME"] = m_home.path().string();
    env["XDG_DATA_HOME"] = (m_home.path() / "data").string();
    env["VELMO_MACHINE_ID_FILE"] = (m_home.path() / "machine-id").string();
    for (const auto& [k, v] : m_env) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

int GatewayProcess::spawn(const std::vector<std::string>& args, int& outFd, int& errFd) {
    int out[2], err[2];
    // O_CLOEXEC stops other children, such as the eight importers started at once, from inheriting
    // these pipe ends and keeping drain() from reaching end of file. The dup2 copies on
    // descriptors 1 and 2 lose the flag, so they survive execve.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{VELMO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The argv and environment strings are built before fork, so the child only redirects its
    // output and calls execve.
    const auto env = environment();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // If execve fails, the child exits with 127, and collect reports that as the status.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends, so these read ends reach end of file once the child
    // exits.
    outFd = out[0];
    errFd = err[0];
    return pid;
}

GatewayProcess::Finished GatewayProcess::collect(int outFd, int errFd) {
    Finished f;
    // The start-up line that startServing already read is put back in front of the rest of stdout.
    f.out = m_startupOut + drain(outFd);
    f.err = drain(errFd);
    ::close(outFd);
    ::close(errFd);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // A normal exit gives its exit code. Death by a signal gives 128 plus the signal number; for
    // example, SIGKILL (9) gives 137.
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // m_pid is cleared so that stop() and the destructor neither signal nor reap this child again.
    m_pid = -1;
    m_startupOut.clear();
    return f;
}

GatewayProcess::Finished GatewayProcess::runToEnd(const std::vector<std::string>& args) {
    start(args);
    return wait();
}

void GatewayProcess::start(const std::vector<std::string>& args) {
    m_pid = spawn(args, m_outFd, m_errFd);
}

GatewayProcess::Finished GatewayProcess::wait() {
    // Must follow start(), because it uses the descriptors that start() stored.
    return collect(m_outFd, m_errFd);
}

bool GatewayProcess::startServing(int port) {
    m_pid = spawn({"--serve", std::to_string(port)}, m_outFd, m_errFd);
    // Wait for the start-up line, or for the process to close its output (it ended).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_outFd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[512];
            const ssize_t n = ::read(m_outFd, buf, sizeof buf);
            if (n <= 0) break;
            m_startupOut.append(buf, static_cast<std::size_t>(n));
            // The first newline ends the wait. Any bytes after it stay in m_startupOut for
            // collect.
            if (m_startupOut.find('\n') != std::string::npos) return true;
        }
    }
    // On failure, the child's result is kept in m_finished, which finished() and a later stop()
    // return.
    m_finished = collect(m_outFd, m_errFd);
    return false;
}

GatewayProcess::Finished GatewayProcess::stop(int signal) {
    // When no child is running, the last result is returned and no signal is sent.
    if (m_pid <= 0) return m_finished;
    ::kill(m_pid, signal);
    m_finished = collect(m_outFd, m_errFd);
    return m_finished;
}

namespace {
// The libcurl callback for both body and headers. Returning size * n tells libcurl that every byte
// was taken.
std::size_t append(char* p, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}
}  // namespace

HTTPResponse httpRequest(const std::string& method, const std::string& url, const std::string& body,
                         const std::vector<std::string>& headers) {
    HTTPResponse r;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    // An empty "Expect:" header stops libcurl from sending Expect: 100-continue with large bodies.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        // The size is given explicitly, so libcurl does not measure the body as a C string.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // CURLOPT_NOSIGNAL keeps libcurl from using signals for its timeouts, since requests run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // NOPROXY "*" keeps proxy variables in the test environment from sending loopback requests
    // through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // The status is read only when the transfer succeeds. On a transport error, r.status keeps the
    // value HTTPResponse starts with.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

}  // namespace velmo::test
