/* Self-test of the whole program, run only when the portal server was started with
 * --selftest MACHINE: sign in, start the machine's session through the lab page, wait
 * for the session, reload the page, find the client again, stop it. Every step and
 * every signal of x2goClientManager is reported to the server, which writes them to
 * its report file for the test to check.
 */
(function () {
    "use strict";

    var portal = window.Portal;
    var config = portal && portal.config;
    if (!config || !config.selftest)
        return;
    var machine = config.selftest;
    var reloaded = /[?&]selftest=reloaded(&|$)/.test(location.search);

    var form = document.getElementById("signin");
    if (form) {
        portal.report("selftest-signin", {});
        portal.afterReports(function () { form.submit(); });
        return;
    }
    if (!document.getElementById("machine-list"))
        return;

    var bridge = portal.bridge;
    var finished = false;

    function fail(reason) {
        if (finished)
            return;
        finished = true;
        portal.report("selftest-failed", { reason: reason });
    }

    if (!bridge) {
        fail("the page has no x2goClientManager");
        return;
    }

    function listen(signal, withMessage) {
        bridge[signal].connect(function (id, message) {
            var entry = { signal: signal, clientId: String(id) };
            if (withMessage)
                entry.message = String(message);
            if (signal === "clientProcessFinished") {
                // Inside the handler the client is still known, with all of its output.
                entry.loggedOutput = String(bridge.loggedOutput(id));
                entry.clients = portal.clientIds();
            }
            portal.report("signal", entry);
            if (signal === "clientStarted" && String(id) === machine && !reloaded)
                sessionUp();
        });
    }
    listen("clientCreated", false);
    listen("clientProcessStarted", false);
    listen("clientStarted", false);
    listen("clientOutput", true);
    listen("clientError", true);
    listen("clientProcessFinished", false);

    // What the card says to a person.
    function words() {
        var card = portal.card(machine);
        return { statusText: card.statusEl.textContent, note: card.noteEl.textContent };
    }

    function sessionUp() {
        portal.report("selftest-session-up", {
            loggedOutput: String(bridge.loggedOutput(machine)),
            status: portal.card(machine).status,
            words: words()
        });
        portal.afterReports(function () { location.href = "/?selftest=reloaded"; });
    }

    if (!reloaded) {
        var before = portal.clientIds();
        portal.report("selftest-begin", { machine: machine, clients: before });
        if (before.indexOf(machine) >= 0) {
            fail("a client for " + machine + " exists already");
            return;
        }
        portal.start(machine);
        setTimeout(function () {
            if (location.search.indexOf("selftest=reloaded") < 0 && portal.card(machine).status !== "up")
                fail("no session up within 30 s; status " + portal.card(machine).status);
        }, 30000);
        return;
    }

    var ids = portal.clientIds();
    portal.report("selftest-reloaded", {
        clients: ids,
        loggedOutput: String(bridge.loggedOutput(machine)),
        status: portal.card(machine).status
    });
    if (ids.indexOf(machine) < 0) {
        fail("the client is gone after the reload");
        return;
    }
    portal.afterReports(function () {
        portal.stop(machine);
        portal.report("selftest-stopped", {
            clients: portal.clientIds(),
            loggedOutput: String(bridge.loggedOutput(machine)),
            status: portal.card(machine).status,
            words: words()
        });
        finished = true;
        portal.report("selftest-done", {});
    });
})();
