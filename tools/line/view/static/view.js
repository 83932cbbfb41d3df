// pellor-line serve's page script: times in the browser's time zone and the
// page's language on every page (but a period counted in UTC stays in
// UTC), and on the Line page the live progress from the event stream. Rows
// are built with DOM calls and textContent alone: no text from a station is
// ever read as markup.
'use strict';

(function () {
  // The language the server chose for the page, not the browser's own.
  var locale = document.documentElement.lang || undefined;

  function localTime(iso) {
    var moment = new Date(iso);
    return isNaN(moment.getTime()) ? iso : moment.toLocaleString(locale);
  }

  function showTimes(root) {
    var times = root.querySelectorAll('time[datetime]:not(.utc)');
    for (var i = 0; i < times.length; i++) {
      var iso = times[i].getAttribute('datetime');
      times[i].textContent = localTime(iso);
      times[i].title = iso;
    }
  }

  showTimes(document);

  var body = document.body;
  if (body.dataset.page !== 'line') return;
  var texts = JSON.parse(body.dataset.texts || '{}');
  var stations = document.getElementById('stations');
  var emptyNote = document.querySelector('main p.empty');
  var lastResultsShown = 10;

  function element(tag, className, text) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = String(text);
    return made;
  }

  function timeElement(iso) {
    var time = element('time', null, localTime(iso));
    time.setAttribute('datetime', iso);
    time.title = iso;
    return time;
  }

  function cell(className, content) {
    var td = element('td', className);
    if (content instanceof Node) td.appendChild(content);
    else td.textContent = content === null || content === undefined ? '-' : String(content);
    return td;
  }

  function table(className, caption, headings) {
    var made = element('table', className);
    made.appendChild(element('caption', null, caption));
    var row = element('tr');
    headings.forEach(function (key) { row.appendChild(element('th', null, texts[key])); });
    var head = element('thead');
    head.appendChild(row);
    made.appendChild(head);
    made.appendChild(element('tbody'));
    return made;
  }

  // By comparing data attributes, never by a selector made from a name.
  function findStation(name) {
    var sections = stations.children;
    for (var i = 0; i < sections.length; i++)
      if (sections[i].dataset.station === name) return sections[i];
    return null;
  }

  function updateEmptyNote() {
    if (emptyNote) emptyNote.hidden = stations.children.length > 0;
  }

  function makeStation(name) {
    var section = element('section', 'station');
    section.dataset.station = name;
    section.appendChild(element('h2', null, name));
    section.appendChild(table('units', texts.unitsInProgress,
      ['port', 'unit', 'product', 'state', 'progress', 'rate', 'resends', 'fReplies', 'since']));
    section.appendChild(table('last-results', texts.lastResults,
      ['started', 'port', 'unit', 'product', 'result', 'cause']));
    var before = null;
    for (var i = 0; i < stations.children.length; i++) {
      if (stations.children[i].dataset.station > name) { before = stations.children[i]; break; }
    }
    stations.insertBefore(section, before);
    updateEmptyNote();
    return section;
  }

  function rate(bytesPerSecond) {
    if (bytesPerSecond === null || bytesPerSecond === undefined) return '-';
    return Math.round(bytesPerSecond).toLocaleString(locale) + texts.bytesPerSecond;
  }

  function unitRow(unit) {
    var row = element('tr', 'unit');
    row.dataset.port = unit.port;
    row.dataset.state = unit.state;
    row.dataset.silent = unit.silent ? 'true' : 'false';
    row.dataset.attemptId = unit.attempt_id;
    row.dataset.updated = unit.updated_at;
    row.appendChild(cell('port', unit.port));
    row.appendChild(cell('unit-id', unit.unit_id));
    row.appendChild(cell('product', unit.product));
    var state = cell('state', (texts.states && texts.states[unit.state]) || unit.state);
    if (unit.silent) {
      state.appendChild(document.createTextNode(' '));
      state.appendChild(element('span', 'silent-note', texts.silent));
    }
    row.appendChild(state);
    var progress = element('progress', 'unit-progress');
    progress.max = unit.blocks_total;
    progress.value = unit.blocks_done;
    progress.setAttribute('max', String(unit.blocks_total));
    progress.setAttribute('value', String(unit.blocks_done));
    var progressCell = cell('progress', progress);
    progressCell.appendChild(document.createTextNode(' '));
    progressCell.appendChild(element('span', 'blocks', unit.blocks_done + '/' + unit.blocks_total));
    row.appendChild(progressCell);
    row.appendChild(cell('rate', rate(unit.bytes_per_second)));
    row.appendChild(cell('resends', unit.resends));
    row.appendChild(cell('f-replies', unit.f_replies));
    row.appendChild(cell('since', timeElement(unit.state_since)));
    return row;
  }

  function resultRow(attempt) {
    var row = element('tr', 'attempt');
    row.dataset.result = attempt.result;
    row.dataset.attemptId = attempt.attempt_id;
    row.appendChild(cell('started', timeElement(attempt.started_at)));
    row.appendChild(cell('port', attempt.port));
    row.appendChild(cell('unit-id', attempt.unit_id));
    row.appendChild(cell('product', attempt.product));
    row.appendChild(cell('result', (texts.results && texts.results[attempt.result]) || attempt.result));
    var cause = cell('cause', attempt.cause);
    cause.title = attempt.cause_text || '';
    row.appendChild(cause);
    return row;
  }

  function findRow(tbody, key, value) {
    for (var i = 0; i < tbody.rows.length; i++)
      if (tbody.rows[i].dataset[key] === value) return tbody.rows[i];
    return null;
  }

  function applyLive(unit) {
    var section = findStation(unit.station);
    if (unit.removed) {
      if (!section) return;
      var gone = findRow(section.querySelector('table.units tbody'), 'port', unit.port);
      if (gone) gone.remove();
      return;
    }
    if (!section) section = makeStation(unit.station);
    var tbody = section.querySelector('table.units tbody');
    var row = findRow(tbody, 'port', unit.port);
    // An event older than what the row shows (replayed after a redraw) changes nothing.
    if (row && row.dataset.attemptId === unit.attempt_id && row.dataset.updated > unit.updated_at) return;
    var made = unitRow(unit);
    if (row) {
      tbody.replaceChild(made, row);
      return;
    }
    var before = null;
    for (var i = 0; i < tbody.rows.length; i++) {
      if (tbody.rows[i].dataset.port > unit.port) { before = tbody.rows[i]; break; }
    }
    tbody.insertBefore(made, before);
  }

  function startedOf(row) {
    var time = row.querySelector('time');
    return time ? time.getAttribute('datetime') : '';
  }

  function applyAttempt(attempt) {
    var section = findStation(attempt.station) || makeStation(attempt.station);
    var tbody = section.querySelector('table.last-results tbody');
    if (findRow(tbody, 'attemptId', attempt.attempt_id)) return;
    var before = null;
    for (var i = 0; i < tbody.rows.length; i++) {
      if (startedOf(tbody.rows[i]) < attempt.started_at) { before = tbody.rows[i]; break; }
    }
    tbody.insertBefore(resultRow(attempt), before);
    while (tbody.rows.length > lastResultsShown) tbody.deleteRow(tbody.rows.length - 1);
  }

  function redraw(state) {
    stations.textContent = '';
    state.stations.forEach(function (station) {
      makeStation(station.station);
      station.units.forEach(applyLive);
      station.last_results.slice().reverse().forEach(applyAttempt);
    });
    updateEmptyNote();
  }

  if (body.dataset.live !== 'true' || !window.EventSource) return;

  // Events that arrive while the whole state is read are applied after it.
  var reading = 0;
  var held = [];
  function apply(kind, data) {
    if (reading) { held.push([kind, data]); return; }
    if (kind === 'live') applyLive(data);
    else applyAttempt(data);
  }

  // On every (re)connection: the state as it is now, then the events from here on.
  function readWholeState() {
    var mine = ++reading;
    fetch('/api/line', { cache: 'no-store' })
      .then(function (response) { return response.ok ? response.json() : Promise.reject(response.status); })
      .then(function (state) { if (mine === reading) redraw(state); })
      .catch(function () {})
      .then(function () {
        if (mine !== reading) return;
        reading = 0;
        var replay = held;
        held = [];
        replay.forEach(function (event) { apply(event[0], event[1]); });
      });
  }

  // The browser retries a dropped stream by itself, but a refusal (a
  // server that is stopping, or has too many watchers) closes it for good:
  // then a new one, a little later.
  var reopenAfterMs = 5000;
  function connect() {
    var events = new EventSource('/events');
    events.addEventListener('open', readWholeState);
    events.addEventListener('error', function () {
      if (events.readyState === EventSource.CLOSED) setTimeout(connect, reopenAfterMs);
    });
    ['live', 'attempt'].forEach(function (kind) {
      events.addEventListener(kind, function (event) {
        var data;
        try { data = JSON.parse(event.data); } catch (error) { return; }
        apply(kind, data);
      });
    });
  }
  connect();
})();
