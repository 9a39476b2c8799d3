// One server's charts: players online over the last hour, day or week (the average, and the
// most at once as a lighter line), and how the players' pings were spread over the same time.
// Chart.js draws on a canvas, so labels reach it as data; the server's names reach the page
// through textContent. Refreshed once a minute while the page is in view.
'use strict';

(() => {
  const name = decodeURIComponent(location.pathname.replace(/^\/server\//, '')
                                                   .replace(/\/charts\/?$/, ''));
  const base = 'servers/' + encodeURIComponent(name);
  const ranges = ['hour', 'day', 'week'];
  const refreshMs = 60 * 1000;
  const pingColours = ['#198754', '#20c997', '#ffc107', '#fd7e14', '#dc3545', '#842029'];

  let range = ranges.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'hour';
  let playersChart = null;
  let pingsChart = null;
  let loading = null;
  let lastLoad = 0;

  // Control characters become visible symbols, as on the server page.
  function visible(text) {
    return String(text ?? '').replace(/[\u0000-\u001f\u007f]/g,
      (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
  }

  function pointLabel(at) {
    const date = new Date(at * 1000);
    const time = date.toLocaleTimeString([], {hour: 'numeric', minute: '2-digit'});
    if (range !== 'week') return time;
    return `${date.toLocaleDateString([], {weekday: 'short'})} ${time}`;
  }

  // A point between two gaps has no line to be seen on; it gets a dot.
  function isolatedRadius(context) {
    const data = context.dataset.data;
    const i = context.dataIndex;
    if (data[i] === null) return 0;
    const before = i > 0 ? data[i - 1] : null;
    const after = i + 1 < data.length ? data[i + 1] : null;
    return before === null && after === null ? 2.5 : 0;
  }

  // As many time labels as fit beside each other, so a phone's chart stays readable.
  function fitTicks(chart, size) {
    chart.options.scales.x.ticks.maxTicksLimit = Math.max(3, Math.floor(size.width / 95));
  }

  // The top of the axis is the server's maximum and keeps its label; a round tick just below
  // it would print over it, so it goes.
  function keepTopLabel(scale) {
    const ticks = scale.ticks;
    if (ticks.length < 3) return;
    const step = ticks[1].value - ticks[0].value;
    scale.ticks = ticks.filter((tick) => tick.value === scale.max ||
                                         scale.max - tick.value >= step * 0.5);
  }

  function makePlayersChart() {
    return new Chart(dom.byId('players-chart'), {
      type: 'line',
      data: {labels: [], datasets: [
        {label: 'Average', data: [], borderColor: '#0d6efd', backgroundColor: 'rgba(13, 110, 253, 0.12)',
         fill: 'origin', borderWidth: 2, spanGaps: false, tension: 0.2,
         pointRadius: isolatedRadius, pointBackgroundColor: '#0d6efd'},
        {label: 'Most at once', data: [], borderColor: 'rgba(13, 110, 253, 0.35)',
         backgroundColor: 'rgba(13, 110, 253, 0.35)', borderWidth: 1.5, spanGaps: false,
         stepped: 'middle', pointRadius: isolatedRadius},
      ]},
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        interaction: {mode: 'index', intersect: false},
        onResize: fitTicks,
        scales: {
          x: {ticks: {autoSkip: true, maxRotation: 0, maxTicksLimit: 8}},
          y: {min: 0, ticks: {precision: 0}, afterBuildTicks: keepTopLabel,
              title: {display: true, text: 'players'}},
        },
        plugins: {legend: {position: 'bottom', labels: {boxWidth: 14}}},
      },
    });
  }

  function makePingsChart() {
    return new Chart(dom.byId('pings-chart'), {
      type: 'bar',
      data: {labels: [], datasets: [
        {label: 'Player-minutes', data: [], backgroundColor: pingColours},
      ]},
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        scales: {
          x: {ticks: {maxRotation: 0, autoSkip: false}, title: {display: true, text: 'ping, ms'}},
          y: {min: 0, ticks: {precision: 0}, title: {display: true, text: 'player-minutes'}},
        },
        plugins: {legend: {display: false}},
      },
    });
  }

  function renderSamples(data) {
    const points = data.points || [];
    playersChart.data.labels = points.map((point) => pointLabel(point.at));
    playersChart.data.datasets[0].data = points.map((point) => point.players);
    playersChart.data.datasets[1].data = points.map((point) => point.playersMax);
    playersChart.options.scales.y.max = data.maxPlayers > 0 ? data.maxPlayers : undefined;
    playersChart.update('none');

    const pings = data.pings || {labels: [], counts: []};
    // The axis says "ms" once, which leaves room for every label on a phone.
    pingsChart.data.labels = pings.labels.map((label) => String(label).replace(/ ms$/, ''));
    pingsChart.data.datasets[0].data = pings.counts;
    pingsChart.update('none');

    const known = points.filter((point) => point.players !== null);
    const stepMinutes = Math.round((data.step || 60) / 60);
    dom.setText(dom.byId('players-chart-note'),
                `${stepMinutes === 60 ? 'hourly' : `every ${stepMinutes} min`}, ` +
                `top ${data.maxPlayers || '?'}`);
    const total = pings.counts.reduce((sum, count) => sum + count, 0);
    dom.setText(dom.byId('pings-chart-note'), total > 0 ? `${total} player-minutes` : '');
    dom.show(dom.byId('charts-empty'), known.length === 0);
    dom.setText(dom.byId('charts-updated'), `updated ${new Date().toLocaleTimeString()}`);
  }

  function renderServer(detail) {
    const summary = detail.summary || {};
    const title = dom.byId('charts-server-title');
    dom.setText(title, visible(summary.serverName || ''));
    dom.show(title, Boolean(summary.serverName));
  }

  function showRange() {
    for (const button of document.querySelectorAll('#charts-ranges [data-range]')) {
      const active = button.dataset.range === range;
      button.classList.toggle('active', active);
      button.setAttribute('aria-pressed', active ? 'true' : 'false');
    }
  }

  // One load at a time; a range picked during a load is loaded after it.
  async function load() {
    if (loading) return loading;
    loading = (async () => {
      const shown = range;
      const [detail, samples] = await Promise.all([
        api.get(base, {quiet: true}),
        api.get(`${base}/samples?range=${encodeURIComponent(shown)}`),
      ]);
      if (detail.ok) renderServer(detail.data);
      if (samples.ok && shown === range) renderSamples(samples.data);
      lastLoad = Date.now();
      loading = null;
      if (shown !== range) await load();
    })();
    return loading;
  }

  function pick(next) {
    if (!ranges.includes(next) || next === range) return;
    range = next;
    history.replaceState(null, '', `#${range}`);
    showRange();
    load();
  }

  panel.start(async () => {
    document.title = `${name} charts · zevpanel`;
    dom.setText(dom.byId('charts-title'), `${name}: charts`);
    const link = dom.byId('charts-server-link');
    dom.setText(link, name);
    link.href = `/server/${encodeURIComponent(name)}`;
    if (typeof Chart === 'undefined') {
      api.error('The chart library did not load: install libjs-chart.js on the panel\'s machine.');
      return;
    }
    playersChart = makePlayersChart();
    fitTicks(playersChart, {width: dom.byId('players-chart').clientWidth});
    pingsChart = makePingsChart();
    for (const button of document.querySelectorAll('#charts-ranges [data-range]')) {
      button.addEventListener('click', () => pick(button.dataset.range));
    }
    showRange();
    await load();
    setInterval(() => {
      if (document.visibilityState === 'visible') load();
    }, refreshMs);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && Date.now() - lastLoad >= refreshMs) load();
    });
  });
})();
