// The dashboard of tkv40d: a card for each module from /api/modules, kept current by the
// module updates of /api/events, and the temperature trend drawn as SVG from /api/history and
// the updates since. No library: the page loads nothing but its own three files.
'use strict';

(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const COLOURS = ['#1f6fd1', '#e4572e', '#2a9d8f', '#8e44ad', '#e9a23b', '#3d5a80', '#d62976',
                   '#6a994e', '#9c6644', '#0096c7', '#7b2cbf', '#588157'];
  // Each range's step: the history's points are the means of steps of this many seconds.
  const RANGES = {
    3600: { step: 10, title: 'Temperature, last hour' },
    86400: { step: 300, title: 'Temperature, last 24 hours' },
  };
  // The ports' states (a silent port's words, the achieved interval) come with /api/modules.
  const REFRESH_MS = 15000;
  const CHART_HEIGHT = 300;

  const state = {
    range: 3600,
    offsetMs: 0, // the service's clock minus this browser's
    service: null,
    ports: [],
    modules: new Map(), // by key: the module's JSON as /api/modules has it
    cards: new Map(), // by key: the elements of its card
    series: new Map(), // by key: [[time ms, celsius or null], ...] in time order
    historyKept: true,
    historyLoad: 0,
    chartPending: false,
  };

  const keyOf = (port, station) => port + '\u0000' + station;
  const nowMs = () => Date.now() + state.offsetMs;
  const $ = (id) => document.getElementById(id);

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function svgEl(tag, attributes) {
    const e = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes || {})) e.setAttribute(name, value);
    return e;
  }

  async function getJson(url) {
    const reply = await fetch(url, { cache: 'no-store' });
    const body = await reply.json();
    if (!reply.ok) throw Object.assign(new Error(body.error || url), { status: reply.status });
    return body;
  }

  // ---- texts

  function seconds(s) {
    if (s === null || s === undefined) return '–';
    if (s >= 1) return Math.round(s * 100) / 100 + ' s';
    const ms = s * 1000;
    return (ms < 10 ? ms.toFixed(1) : Math.round(ms)) + ' ms';
  }

  function age(ms) {
    const s = Math.max(0, Math.round(ms / 1000));
    if (s < 60) return s + ' s ago';
    if (s < 3600) return Math.floor(s / 60) + ' min ago';
    return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min ago';
  }

  function clock(ms, withSeconds) {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return two(d.getHours()) + ':' + two(d.getMinutes()) + (withSeconds ? ':' + two(d.getSeconds()) : '');
  }

  function moduleState(m) {
    if (m.up) return 'up';
    return m.lastReply === null ? 'waiting' : 'down';
  }

  // ---- header and summary

  function showService(doc) {
    state.service = doc;
    $('service-name').textContent = doc.service ? '· ' + doc.service : '';
    $('service-info').textContent = 'version ' + doc.version + ' · running since '
      + new Date(doc.startTime).toLocaleString();
    $('foot-version').textContent = 'tkv40d ' + doc.version;
    document.title = 'TKV40 service' + (doc.service ? ' · ' + doc.service : '');
  }

  function showSummary() {
    let up = 0;
    let down = 0;
    let errors = 0;
    for (const m of state.modules.values()) {
      if (m.up) up += 1; else down += 1;
      errors += m.timeouts + m.crcErrors + m.badReplies;
    }
    $('sum-up').textContent = up;
    $('sum-down').textContent = down;
    $('sum-down').classList.toggle('some', down > 0);
    $('sum-ports').textContent = state.ports.length;
    $('sum-errors').textContent = errors;
    $('sum-dropped').textContent = state.service ? state.service.history.droppedSamples : '–';
  }

  // ---- ports and cards

  function portSection(port, modules) {
    const section = el('section', 'port');
    const head = el('div', 'port-head');
    head.append(el('h2', null, port.name));
    const meta = el('span', 'meta');
    meta.append(el('code', null, port.path), ' · ' + port.line);
    if (port.intervalSeconds !== null) meta.append(' · a round every ' + seconds(port.intervalSeconds));
    head.append(meta);
    if (port.saturated) head.append(el('span', 'saturated', 'polling as fast as the line allows'));
    section.append(head);
    if (port.silent) {
      const box = el('div', 'silent');
      box.append(el('div', 'says', port.silent.says), el('div', 'fix', port.silent.fix));
      section.append(box);
    }
    const grid = el('div', 'cards');
    for (const m of modules) grid.append(makeCard(m));
    section.append(grid);
    return section;
  }

  function makeCard(m) {
    const card = el('article', 'card');
    const head = el('div', 'card-head');
    const badge = el('span', 'badge');
    head.append(el('span', 'name', 'Station ' + m.station), badge);
    const ident = el('div', 'ident');
    const reading = el('div', 'reading');
    const stats = el('div', 'stats');
    const figures = {};
    for (const [name, label] of [['roundTrip', 'round trip'], ['requests', 'requests'],
                                 ['timeouts', 'time-outs'], ['crcErrors', 'CRC errors'],
                                 ['badReplies', 'bad replies'], ['interval', 'polled every']]) {
      const row = el('span', name === 'timeouts' || name === 'crcErrors' || name === 'badReplies' ? 'err' : '');
      figures[name] = el('b');
      row.append(label + ' ', figures[name]);
      stats.append(row);
    }
    const ageLine = el('div', 'age');
    card.append(head, ident, reading, stats, ageLine);
    const key = keyOf(m.port, m.station);
    state.cards.set(key, { card, badge, ident, reading, figures, ageLine });
    fillCard(key);
    return card;
  }

  function fillCard(key) {
    const m = state.modules.get(key);
    const c = state.cards.get(key);
    if (!m || !c) return;
    const st = moduleState(m);
    c.card.dataset.state = st;
    c.card.dataset.port = m.port;
    c.card.dataset.station = m.station;
    c.badge.textContent = st === 'waiting' ? 'no reply yet' : st;
    c.ident.textContent = m.port + ' · ' + (m.id === null ? 'ID not read yet' : 'ID ' + m.id);
    const t = m.values.temperature;
    c.reading.replaceChildren();
    if (t && t.sensorFault) {
      c.reading.append(el('span', 'fault', 'sensor fault'));
    } else {
      c.reading.append(el('span', 'temp', t && t.value !== null ? t.value.toFixed(1) : '–'),
                       el('span', 'unit', '°C'));
    }
    const rt = m.roundTrip;
    c.figures.roundTrip.textContent = rt ? seconds(rt.medianSeconds) : '–';
    c.figures.requests.textContent = m.requests;
    c.figures.timeouts.textContent = m.timeouts;
    c.figures.crcErrors.textContent = m.crcErrors;
    c.figures.badReplies.textContent = m.badReplies;
    c.figures.interval.textContent = seconds(m.pollIntervalSeconds);
    for (const name of ['timeouts', 'crcErrors', 'badReplies']) {
      c.figures[name].parentElement.classList.toggle('bad', m[name] > 0);
    }
    showAge(key);
  }

  function showAge(key) {
    const m = state.modules.get(key);
    const c = state.cards.get(key);
    if (!m || !c) return;
    c.ageLine.textContent = m.lastReply === null ? 'no valid reply yet'
      : 'last reply ' + age(nowMs() - m.lastReply);
  }

  function showPorts() {
    const byPort = new Map(state.ports.map((p) => [p.name, []]));
    for (const m of state.modules.values()) {
      if (!byPort.has(m.port)) byPort.set(m.port, []);
      byPort.get(m.port).push(m);
    }
    state.cards.clear();
    const sections = [];
    for (const [name, modules] of byPort) {
      const port = state.ports.find((p) => p.name === name)
        || { name, path: modules[0].path, line: '', intervalSeconds: null, saturated: false, silent: null };
      sections.push(portSection(port, modules));
    }
    $('ports').replaceChildren(...sections);
  }

  // ---- the trend chart

  function seriesOf(key) {
    if (!state.series.has(key)) state.series.set(key, []);
    return state.series.get(key);
  }

  function colourOf(key) {
    const index = [...state.modules.keys()].indexOf(key);
    return COLOURS[(index < 0 ? state.series.size : index) % COLOURS.length];
  }

  // Ticks at round values across [low, high], about count of them.
  function niceTicks(low, high, count) {
    const span = high - low || 1;
    const raw = span / count;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= raw);
    const ticks = [];
    for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) ticks.push(+v.toFixed(10));
    return { ticks, step };
  }

  function timeTicks(since, until) {
    const minute = 60000;
    const steps = [5, 10, 15, 30, 60, 120, 180, 240, 360].map((m) => m * minute);
    const step = steps.find((s) => (until - since) / s <= 7) || steps[steps.length - 1];
    const offset = new Date().getTimezoneOffset() * minute; // ticks on local round times
    const ticks = [];
    for (let t = Math.ceil((since - offset) / step) * step + offset; t <= until; t += step) ticks.push(t);
    return ticks;
  }

  function scheduleChart() {
    if (state.chartPending) return;
    state.chartPending = true;
    setTimeout(() => { state.chartPending = false; drawChart(); }, 200);
  }

  function drawChart() {
    const svg = $('chart');
    const width = Math.max(320, Math.round(svg.getBoundingClientRect().width || 900));
    const height = CHART_HEIGHT;
    const pad = { left: 46, right: 14, top: 12, bottom: 26 };
    svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
    const until = nowMs();
    const since = until - state.range * 1000;

    const drawn = [];
    let low = Infinity;
    let high = -Infinity;
    for (const [key, points] of state.series) {
      while (points.length && points[0][0] < since) points.shift();
      const valid = points.filter((p) => p[1] !== null);
      if (!valid.length || !state.modules.has(key)) continue;
      for (const p of valid) { low = Math.min(low, p[1]); high = Math.max(high, p[1]); }
      drawn.push({ key, points, count: valid.length });
    }
    const total = drawn.reduce((n, s) => n + s.count, 0);
    // What the chart shows, for the page's tests: its valid points and the oldest one's time.
    svg.dataset.points = total;
    svg.dataset.oldest = total ? Math.min(...drawn.map((s) => s.points.find((p) => p[1] !== null)[0])) : '';
    $('chart-empty').classList.toggle('hidden', total > 0);
    $('chart-empty').textContent = state.historyKept ? 'No readings in this time yet.'
      : 'The service keeps no history: the chart shows the readings since this page opened.';
    const parts = [];
    if (total === 0) { svg.replaceChildren(); $('legend').replaceChildren(); return; }

    if (high - low < 1) { const mid = (high + low) / 2; low = mid - 0.5; high = mid + 0.5; }
    const y = niceTicks(low, high, 5);
    low = Math.min(low, y.ticks[0]);
    high = Math.max(high, y.ticks[y.ticks.length - 1]);
    const X = (t) => pad.left + (t - since) / (until - since) * (width - pad.left - pad.right);
    const Y = (v) => pad.top + (high - v) / (high - low) * (height - pad.top - pad.bottom);

    for (const v of y.ticks) {
      parts.push(svgEl('line', { class: 'grid', x1: pad.left, x2: width - pad.right, y1: Y(v), y2: Y(v) }));
      const label = svgEl('text', { class: 'tick', x: pad.left - 6, y: Y(v) + 4, 'text-anchor': 'end' });
      label.textContent = (y.step < 1 ? v.toFixed(1) : String(v)) + '°';
      parts.push(label);
    }
    for (const t of timeTicks(since, until)) {
      parts.push(svgEl('line', { class: 'grid', x1: X(t), x2: X(t), y1: pad.top, y2: height - pad.bottom }));
      const label = svgEl('text', { class: 'tick', x: X(t), y: height - 8, 'text-anchor': 'middle' });
      label.textContent = clock(t, false);
      parts.push(label);
    }
    parts.push(svgEl('line', { class: 'axis', x1: pad.left, x2: width - pad.right, y1: height - pad.bottom, y2: height - pad.bottom }));

    const legend = [];
    for (const s of drawn) {
      const m = state.modules.get(s.key);
      const colour = colourOf(s.key);
      // A line breaks where a reading is missing, or after a pause of five steps or five
      // rounds of three polls, whichever is longer.
      const pause = Math.max(RANGES[state.range].step, (m.pollIntervalSeconds || 1) * 3) * 5000;
      const segments = [];
      let last = null;
      for (const [t, v] of s.points) {
        if (v === null) { last = null; continue; }
        if (last === null || t - last > pause) segments.push([]);
        segments[segments.length - 1].push([t, v]);
        last = t;
      }
      const d = segments.map((segment) => segment.map(([t, v], i) =>
        (i ? 'L' : 'M') + X(t).toFixed(1) + ' ' + Y(v).toFixed(1)).join('')).join('');
      const path = svgEl('path', { class: 'series', d, stroke: colour, 'data-points': s.count });
      const title = svgEl('title');
      title.textContent = m.port + ' · station ' + m.station;
      path.append(title);
      parts.push(path);
      // The newest reading, and a reading standing alone, as dots.
      const dots = segments.filter((segment) => segment.length === 1).map((segment) => segment[0]);
      const newest = segments[segments.length - 1];
      dots.push(newest[newest.length - 1]);
      for (const [t, v] of dots) {
        parts.push(svgEl('circle', { class: 'dot', cx: X(t).toFixed(1), cy: Y(v).toFixed(1), r: 3.5, fill: colour }));
      }
      const item = el('span', 'item');
      const swatch = el('span', 'swatch');
      swatch.style.background = colour;
      item.append(swatch, m.port + ' · ' + m.station);
      legend.push(item);
    }
    svg.replaceChildren(...parts);
    $('legend').replaceChildren(...legend);
  }

  // Replaces the series with the history of the range, keeping the updates newer than it.
  async function loadHistory() {
    const load = ++state.historyLoad;
    const step = RANGES[state.range].step;
    try {
      const doc = await getJson('api/history?since=' + state.range + 's&key=temperature&step='
                                + step + '&limit=200000');
      if (load !== state.historyLoad) return;
      state.historyKept = true;
      const fresh = new Map();
      for (const s of doc.series) fresh.set(keyOf(s.port, s.station), s.points);
      for (const [key, points] of state.series) {
        const kept = fresh.get(key) || [];
        for (const p of points) if (p[0] > doc.until) kept.push(p);
        fresh.set(key, kept);
      }
      state.series = fresh;
    } catch (e) {
      if (e.status !== 503) throw e;
      state.historyKept = false; // the chart grows from the updates alone
    }
    scheduleChart();
  }

  // ---- loading and live updates

  async function loadModules() {
    const doc = await getJson('api/modules');
    state.offsetMs = doc.time - Date.now();
    state.ports = doc.ports;
    const present = new Set();
    for (const m of doc.modules) {
      const key = keyOf(m.port, m.station);
      present.add(key);
      state.modules.set(key, m);
      noteReading(key, m);
    }
    for (const key of [...state.modules.keys()]) {
      if (!present.has(key)) { state.modules.delete(key); state.series.delete(key); }
    }
    showService(doc);
    showPorts();
    showSummary();
    scheduleChart();
  }

  // Adds the module's last temperature to its series when it is newer than the series' last.
  function noteReading(key, m) {
    const t = m.values.temperature;
    if (!t) return;
    const points = seriesOf(key);
    if (!points.length || points[points.length - 1][0] < t.time) points.push([t.time, t.value]);
  }

  function onModule(event) {
    const m = JSON.parse(event.data);
    const key = keyOf(m.port, m.station);
    const known = state.modules.has(key);
    state.modules.set(key, m);
    noteReading(key, m);
    if (known) fillCard(key); else loadModules().catch(report);
    showSummary();
    scheduleChart();
  }

  function listen() {
    const live = $('live');
    const events = new EventSource('api/events');
    events.addEventListener('open', () => {
      live.dataset.state = 'live';
      live.textContent = 'live';
      // What changed while the stream was away.
      loadModules().catch(report);
    });
    events.addEventListener('error', () => {
      live.dataset.state = 'lost';
      live.textContent = 'reconnecting';
    });
    events.addEventListener('module', onModule);
  }

  function report(e) {
    $('service-info').textContent = 'Cannot reach the service: ' + e.message;
  }

  function chooseRange(button) {
    state.range = Number(button.dataset.range);
    for (const b of document.querySelectorAll('.range')) b.setAttribute('aria-pressed', String(b === button));
    $('chart-title').textContent = RANGES[state.range].title;
    state.series = new Map();
    loadHistory().catch(report);
  }

  function start() {
    for (const b of document.querySelectorAll('.range')) b.addEventListener('click', () => chooseRange(b));
    window.addEventListener('resize', scheduleChart);
    loadModules().then(loadHistory).catch(report);
    listen();
    setInterval(() => { for (const key of state.cards.keys()) showAge(key); }, 1000);
    setInterval(() => { loadModules().catch(report); }, REFRESH_MS);
    setInterval(scheduleChart, 10000); // the time axis moves on
  }

  start();
})();
