/* Tessaro demo lab portal: lab machines driven through the client's x2goClientManager.
 *
 * One session client per machine; the client identifier is the machine id. The portal
 * server hands out the session data (configuration, key, one-time password) for each
 * start and remembers the last status per machine, so a reloaded page can tell the
 * sessions that are still running (listed in x2goClientManager.clients) from those
 * that ended while no page was listening.
 *
 * Plain ES5: the client's web engine predates arrow functions and fetch.
 */
(function () {
    "use strict";

    var config = window.PORTAL_CONFIG || { machines: [] };
    var bridge = typeof window.x2goClientManager === "object" && window.x2goClientManager ? window.x2goClientManager : null;
    var cards = {};
    var reportQueue = [];
    var reportBusy = false;
    var reportIdle = [];

    var STATUS_TEXT = {
        idle: "Ready",
        preparing: "Preparing",
        created: "Created",
        starting: "Starting",
        running: "Connecting",
        up: "Session up",
        stopping: "Stopping",
        suspended: "Suspended \u2014 Start resumes it",
        ended: "Ended",
        failed: "Failed"
    };
    var ACTIVE = { preparing: 1, created: 1, starting: 1, running: 1, up: 1, stopping: 1 };

    var ICONS = {
        Desktop: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><rect x="2.5" y="3.5" width="19" height="13" rx="1.5"/><path d="M8 20.5h8M12 16.5v4"/></svg>',
        VNC: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><rect x="2.5" y="5.5" width="13" height="10" rx="1.5"/><rect x="8.5" y="9.5" width="13" height="10" rx="1.5"/></svg>',
        Terminal: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"><path d="M5 7l5 5-5 5M12 17h7"/></svg>'
    };

    // --- server calls -------------------------------------------------------

    // Server calls still under way; callbacks of afterReports wait for them too, so that a
    // status saved just before a reload is what the reloaded page finds.
    var requestsInFlight = 0;

    function request(method, url, body, done) {
        var xhr = new XMLHttpRequest();
        xhr.open(method, url, true);
        xhr.setRequestHeader("Content-Type", "application/json");
        ++requestsInFlight;
        xhr.onreadystatechange = function () {
            if (xhr.readyState !== 4)
                return;
            --requestsInFlight;
            var value = null;
            if (xhr.status === 200) {
                try { value = JSON.parse(xhr.responseText); } catch (e) { value = null; }
            }
            if (done)
                done(xhr.status, value);
            if (reportIdle.length)
                pumpReports();
        };
        xhr.send(body === undefined ? null : JSON.stringify(body));
    }

    function pumpReports() {
        if (reportBusy)
            return;
        if (!reportQueue.length) {
            if (requestsInFlight)
                return;
            var waiting = reportIdle;
            reportIdle = [];
            for (var i = 0; i < waiting.length; ++i)
                waiting[i]();
            return;
        }
        reportBusy = true;
        request("POST", "/report", reportQueue.shift(), function () {
            reportBusy = false;
            pumpReports();
        });
    }

    // Steps reach the server one after another, in the order they were reported.
    function report(step, data) {
        if (!config.report)
            return;
        var entry = { step: step, page: location.pathname + location.search };
        for (var key in data)
            if (data.hasOwnProperty(key))
                entry[key] = data[key];
        reportQueue.push(entry);
        pumpReports();
    }

    function afterReports(callback) {
        reportIdle.push(callback);
        pumpReports();
    }

    // --- machine cards ------------------------------------------------------

    function el(tag, className, text) {
        var node = document.createElement(tag);
        if (className)
            node.className = className;
        if (text !== undefined)
            node.textContent = text;
        return node;
    }

    function buildCard(machine) {
        var card = { machine: machine, id: machine.id, status: "idle", lines: [], stopRequested: false };
        var root = el("article", "machine");
        root.id = "machine-" + machine.id;

        var head = el("div", "machine-head");
        var icon = el("div", "kind-icon " + machine.kind.toLowerCase());
        icon.innerHTML = ICONS[machine.kind] || ICONS.Desktop;
        head.appendChild(icon);
        var title = el("div", "machine-title");
        title.appendChild(el("h3", "", machine.name));
        var meta = el("div", "meta");
        meta.appendChild(el("span", "", machine.kind + " session"));
        meta.appendChild(el("span", "", machine.host));
        title.appendChild(meta);
        head.appendChild(title);
        card.statusEl = el("span", "status idle", STATUS_TEXT.idle);
        head.appendChild(card.statusEl);
        root.appendChild(head);

        root.appendChild(el("p", "desc", machine.description));

        var foot = el("div", "machine-foot");
        card.startButton = el("button", "button primary start", "Start");
        card.stopButton = el("button", "button stop", "Stop");
        card.outputButton = el("button", "button link toggle", "Show output");
        card.noteEl = el("span", "note");
        card.startButton.onclick = function () { start(machine.id); };
        card.stopButton.onclick = function () { stop(machine.id); };
        card.outputButton.onclick = function () { showOutput(card, card.outputEl.className.indexOf("hidden") >= 0); };
        foot.appendChild(card.startButton);
        foot.appendChild(card.stopButton);
        foot.appendChild(card.outputButton);
        foot.appendChild(card.noteEl);
        root.appendChild(foot);

        card.outputEl = el("div", "output hidden");
        card.outputTitle = el("div", "output-title", "Live output");
        card.pre = el("pre");
        card.outputEl.appendChild(card.outputTitle);
        card.outputEl.appendChild(card.pre);
        root.appendChild(card.outputEl);

        card.root = root;
        return card;
    }

    function showOutput(card, visible) {
        card.outputEl.className = visible ? "output" : "output hidden";
        card.outputButton.textContent = visible ? "Hide output" : "Show output";
    }

    function renderOutput(card) {
        card.pre.innerHTML = "";
        if (!card.lines.length) {
            card.pre.appendChild(el("span", "empty", card.status === "ended" ? "The session printed nothing." : "No output yet."));
            return;
        }
        card.pre.textContent = card.lines.join("\n");
        card.pre.scrollTop = card.pre.scrollHeight;
    }

    // Lines shown per session; older ones leave the view (the client keeps its own copy).
    var MAX_SHOWN_LINES = 2000;

    // Output arrives line by line, possibly thousands a second: lines are collected and added
    // to the page at most once per tick, and the view is rebuilt only when it got too long.
    function appendOutput(card, line) {
        card.lines.push(line);
        card.pendingLines = card.pendingLines || [];
        card.pendingLines.push(line);
        if (!card.outputTimer)
            card.outputTimer = setTimeout(function () { flushOutput(card); }, 50);
    }

    function flushOutput(card) {
        card.outputTimer = null;
        var pending = card.pendingLines || [];
        card.pendingLines = [];
        if (!pending.length)
            return;
        if (card.lines.length > MAX_SHOWN_LINES * 1.25) {
            card.lines = card.lines.slice(card.lines.length - MAX_SHOWN_LINES);
            renderOutput(card);
            return;
        }
        var shownBefore = card.lines.length - pending.length;
        if (shownBefore === 0)
            card.pre.innerHTML = "";
        card.pre.appendChild(document.createTextNode((shownBefore > 0 ? "\n" : "") + pending.join("\n")));
        card.pre.scrollTop = card.pre.scrollHeight;
    }

    // The whole output, read once (after a reload or when the session ended), last lines shown.
    function setOutput(card, output) {
        var lines = output ? output.replace(/\n$/, "").split("\n") : [];
        card.lines = lines.length > MAX_SHOWN_LINES ? lines.slice(lines.length - MAX_SHOWN_LINES) : lines;
        card.pendingLines = [];
        if (card.outputTimer) {
            clearTimeout(card.outputTimer);
            card.outputTimer = null;
        }
        renderOutput(card);
    }

    function setNote(card, text, isError) {
        card.noteEl.textContent = text || "";
        card.noteEl.className = isError ? "note error" : "note";
    }

    // One status post per card at a time: posts on separate connections could reach the
    // server out of order, and an older status would win.
    function saveStatus(card, status) {
        card.unsavedStatus = status;
        if (card.savingStatus)
            return;
        card.savingStatus = true;
        var sending = status;
        request("POST", "/api/machines/" + card.id + "/status", { status: sending, clientId: card.id }, function () {
            card.savingStatus = false;
            if (card.unsavedStatus !== sending)
                saveStatus(card, card.unsavedStatus);
        });
    }

    function setStatus(card, status, note, isError) {
        card.status = status;
        card.statusEl.className = "status " + status;
        card.statusEl.textContent = STATUS_TEXT[status] || status;
        if (note !== undefined)
            setNote(card, note, isError);
        var canStart = !!bridge && (status === "idle" || status === "suspended" || status === "ended" || status === "failed");
        var canStop = !!bridge && (status === "starting" || status === "running" || status === "up");
        card.startButton.disabled = !canStart;
        card.stopButton.disabled = !canStop;
        updateFacts();
        if (bridge)
            saveStatus(card, status);
    }

    function updateFacts() {
        var running = 0;
        for (var id in cards)
            if (cards.hasOwnProperty(id) && ACTIVE[cards[id].status])
                ++running;
        var fact = document.getElementById("fact-running");
        if (fact)
            fact.textContent = String(running);
    }

    function clientIds() {
        var ids = bridge ? bridge.clients : [];
        var list = [];
        for (var i = 0; i < ids.length; ++i)
            list.push(String(ids[i]));
        return list;
    }

    function contains(list, value) {
        for (var i = 0; i < list.length; ++i)
            if (list[i] === value)
                return true;
        return false;
    }

    // --- starting and stopping ----------------------------------------------

    function start(id) {
        var card = cards[id];
        if (!card || !bridge)
            return;
        card.stopRequested = false;
        card.wasUp = false;
        card.reportedSuspended = false;
        card.failure = "";
        card.lines = [];
        card.pendingLines = [];
        card.outputTitle.textContent = "Live output";
        renderOutput(card);
        showOutput(card, true);
        if (contains(clientIds(), id)) {
            // A client whose launch failed is still known to the manager: start it again.
            setStatus(card, "starting", "Starting the session client again …");
            bridge.startClient(id);
            return;
        }
        setStatus(card, "preparing", "Requesting session data from the portal …");
        request("POST", "/api/machines/" + id + "/session", {}, function (status, session) {
            if (status !== 200 || !session) {
                setStatus(card, "failed", "The portal could not prepare the session (HTTP " + status + ").", true);
                return;
            }
            bridge.createClient(id, session.session, session.config, session.key, session.password);
            if (!contains(clientIds(), id)) {
                if (card.status !== "failed")
                    setStatus(card, "failed", "The session client could not be created.", true);
                return;
            }
            setStatus(card, "starting", "Starting the session client …");
            bridge.startClient(id);
        });
    }

    function stop(id) {
        var card = cards[id];
        if (!card || !bridge)
            return;
        card.stopRequested = true;
        setStatus(card, "stopping", "Stopping …");
        bridge.stopClient(id);
        // Stopping a client that has no running process changes nothing.
        if (card.status === "stopping")
            setStatus(card, contains(clientIds(), id) ? "failed" : "ended", "The session was not running.");
    }

    // --- where a session stands, from the session program's lines ------------

    // "session <name> was suspended on the server", "... stays suspended on the server and the next start resumes it".
    var SUSPENDED_LINE
        = /^(session \S+ (was )?suspended on the server|.*session \S+ stays suspended on the server\b.*)$/;

    var PHASE_TEXT = {
        "connecting": "Connecting",
        "authenticated": "Signed in",
        "session listing": "Looking for the suspended session",
        "starting agent": "Starting the remote desktop",
        "proxy connected": "Connecting the display",
        "up": "Opening the session window"
    };

    // "phase: <name>, <ms> ms" while the session starts; "connection to <host> lost — ..."
    // and "reconnected after <n> s" while it is up.
    function showProgress(card, message) {
        var phase = /^phase: (.+), (\d+) ms$/.exec(message);
        if (phase) {
            if (card.status !== "running" && card.status !== "created")
                return;
            var name = phase[1].indexOf("resuming ") === 0 ? "Resuming the suspended session" : PHASE_TEXT[phase[1]] || phase[1];
            setNote(card, name + " … (" + (Number(phase[2]) / 1000).toFixed(1) + " s)");
            return;
        }
        if (card.status !== "up")
            return;
        var lost = /^connection to \S+ lost \u2014 (reconnecting.*)$/.exec(message);
        if (lost)
            setNote(card, "Connection lost — " + lost[1] + " …", true);
        else if (/^reconnected after \d+ s$/.test(message))
            setNote(card, "Connection lost and " + message + ", at " + new Date().toLocaleTimeString() + ".");
    }

    // --- signals of the session manager -------------------------------------

    function connectBridge() {
        bridge.clientCreated.connect(function (id) {
            var card = cards[id];
            if (card)
                setStatus(card, "created", "Session client created.");
        });
        bridge.clientProcessStarted.connect(function (id) {
            var card = cards[id];
            if (card)
                setStatus(card, "running", "Connecting to " + card.machine.host + " …");
        });
        bridge.clientStarted.connect(function (id) {
            var card = cards[id];
            if (card) {
                card.upSince = new Date();
                card.wasUp = true;
                // Only a real desktop has a window; the made-up machines run on a stand-in.
                var since = card.upSince.toLocaleTimeString();
                setStatus(card, "up", card.machine.real ? "Session window open since " + since + "."
                    : "Session up since " + since + "; a made-up machine shows no window.");
            }
        });
        bridge.clientOutput.connect(function (id, message) {
            var card = cards[id];
            if (card) {
                // The session program says so when the session waits on the server (its window
                // was closed, or the link was given up): the next start resumes it.
                if (SUSPENDED_LINE.test(String(message)))
                    card.reportedSuspended = true;
                appendOutput(card, String(message));
                showProgress(card, String(message));
            }
        });
        bridge.clientError.connect(function (id, message) {
            var card = cards[id];
            if (!card)
                return;
            // Ending the client on request is reported as an error of the process; expected.
            if (card.stopRequested)
                return;
            card.failure = String(message);
            if (card.status === "starting" || card.status === "created")
                setStatus(card, "failed", "The session client did not start: " + message, true);
            else
                setNote(card, "The session client failed: " + message, true);
        });
        bridge.clientProcessFinished.connect(function (id) {
            var card = cards[id];
            if (!card)
                return;
            // The manager forgets the client right after this signal: take its output now.
            card.outputTitle.textContent = "Output of the ended session";
            setOutput(card, String(bridge.loggedOutput(id)));
            var neverUp = card.status !== "up" && !card.stopRequested;
            var failed = !card.stopRequested && (!!card.failure || neverUp);
            var now = new Date().toLocaleTimeString();
            // Stopping a real desktop suspends its session on the server; the next start resumes it.
            var suspended = (card.stopRequested && card.machine.real && card.wasUp) || !!card.reportedSuspended;
            var note = suspended && !card.stopRequested
                ? "The session was suspended at " + now + "; the desktop waits on the server."
                : suspended          ? "Stopped at " + now + "; the desktop waits on the server."
                : card.stopRequested ? "Stopped at " + now + "."
                : card.failure       ? "The session ended after an error: " + card.failure
                : neverUp            ? "The session client ended before the session came up; see its output."
                                     : "The session ended at " + now + ".";
            setStatus(card,
                failed && !suspended ? "failed"
                    : suspended      ? "suspended"
                                     : "ended",
                note, failed && !suspended);
        });
    }

    // A reload finds the manager's clients again and their output so far.
    function restore(card, ids) {
        var saved = card.machine.state ? card.machine.state.status : "idle";
        if (contains(ids, card.id)) {
            setOutput(card, String(bridge.loggedOutput(card.id)));
            showOutput(card, true);
            var status = saved === "failed" || saved === "created" || saved === "starting" || saved === "up" ? saved : "running";
            if (status === "starting")
                status = "running";
            card.wasUp = status === "up";
            setStatus(card, status, status === "failed" ? "The last start failed; Start tries again." : "Session client running.");
        } else if (ACTIVE[saved]) {
            setStatus(card, "ended", "The session ended while this page was closed.");
        } else {
            var kept = { failed: 1, suspended: 1, ended: 1 };
            setStatus(card, kept[saved] ? saved : "idle", "");
        }
    }

    function openTimetable(event) {
        if (event)
            event.preventDefault();
        window.open("/popup.html", "timetable", "width=560,height=380");
        return false;
    }

    function init() {
        var links = document.querySelectorAll(".open-timetable");
        for (var i = 0; i < links.length; ++i)
            links[i].onclick = openTimetable;

        var avatar = document.getElementById("avatar");
        if (avatar)
            avatar.textContent = (config.user || "?").charAt(0).toUpperCase();

        var list = document.getElementById("machine-list");
        if (!list)
            return;
        var fact = document.getElementById("fact-bridge");
        fact.textContent = bridge ? "TessaroClient" : "not found";
        fact.className = bridge ? "ok" : "bad";
        if (!bridge)
            document.getElementById("bridge-banner").className = "banner";

        for (var m = 0; m < config.machines.length; ++m) {
            var card = buildCard(config.machines[m]);
            cards[card.id] = card;
            list.appendChild(card.root);
        }
        document.getElementById("machine-count").textContent = config.machines.length + " machines";

        if (bridge)
            connectBridge();
        var ids = clientIds();
        for (var id in cards)
            if (cards.hasOwnProperty(id)) {
                if (bridge)
                    restore(cards[id], ids);
                else
                    setStatus(cards[id], "idle", "");
            }
    }

    window.Portal = {
        config: config,
        bridge: bridge,
        start: start,
        stop: stop,
        report: report,
        afterReports: afterReports,
        card: function (id) { return cards[id]; },
        clientIds: clientIds
    };

    init();
    window.addEventListener("load", function () {
        report("page-loaded", { title: document.title, bridge: !!bridge, clients: clientIds() });
    });
})();
