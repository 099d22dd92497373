// The status page: follows /events and shows the machines' rows and the
// event log. Every text from the server is set with textContent, so a name
// or message shows as the characters it holds, never as markup.
'use strict';

(function () {
  const kLogLines = 500;           // lines the page keeps
  const kCountingMs = 2000;        // a count that changed this recently is a transfer running
  const kHeadings = 5;             // the grid's columns; the bar has its own heading

  const tbody = document.getElementById('rows');
  const log = document.getElementById('log');
  const connection = document.getElementById('connection');
  const headings = document.getElementById('headings');
  const rows = new Map();          // machine number -> its row's elements

  function showConnection(text, kind) {
    connection.textContent = text;
    connection.className = 'connection ' + kind;
  }

  function makeRow(machine) {
    const tr = document.createElement('tr');
    const cells = {};
    for (const key of ['name', 'file', 'status', 'message', 'count']) {
      const td = document.createElement('td');
      td.className = key;
      tr.appendChild(td);
      cells[key] = td;
    }
    const barCell = document.createElement('td');
    barCell.className = 'progress';
    const bar = document.createElement('progress');
    bar.hidden = true;
    barCell.appendChild(bar);
    tr.appendChild(barCell);
    const entry = { tr: tr, cells: cells, bar: bar, counted: 0, machine: machine };
    // Rows stay in machine order whatever order they come in.
    let before = null;
    for (const [n, other] of rows) {
      if (n > machine && (before === null || n < before.machine)) before = other;
    }
    tbody.insertBefore(tr, before ? before.tr : null);
    rows.set(machine, entry);
    return entry;
  }

  function showRow(row) {
    const entry = rows.get(row.machine) || makeRow(row.machine);
    const changedCount = entry.cells.count.textContent !== row.count;
    for (const key of ['name', 'file', 'status', 'message', 'count']) {
      entry.cells[key].textContent = row[key];
    }
    if (changedCount && row.count !== '') entry.counted = Date.now();
    if (row.count === '') entry.counted = 0;
    showBar(entry);
  }

  function showBar(entry) {
    const running = entry.counted > 0 && Date.now() - entry.counted < kCountingMs;
    entry.bar.hidden = !running;
    entry.bar.title = running ? entry.cells.count.textContent + ' tegn' : '';
  }

  function addLine(line) {
    const li = document.createElement('li');
    const name = document.createElement('span');
    name.className = 'machine';
    name.textContent = line.name;
    const text = document.createElement('span');
    text.className = 'text';
    text.textContent = line.text;
    li.appendChild(name);
    li.appendChild(text);
    log.appendChild(li);
    while (log.childElementCount > kLogLines) log.removeChild(log.firstElementChild);
  }

  function showSnapshot(snapshot) {
    const ths = headings.querySelectorAll('th');
    for (let i = 0; i < kHeadings && i < snapshot.headings.length; ++i) {
      if (snapshot.headings[i] !== '') ths[i].textContent = snapshot.headings[i];
    }
    tbody.replaceChildren();
    rows.clear();
    for (const row of snapshot.rows) showRow(row);
    log.replaceChildren();
    for (const line of snapshot.log) addLine(line);
  }

  const source = new EventSource('/events');
  source.addEventListener('snapshot', (e) => showSnapshot(JSON.parse(e.data)));
  source.addEventListener('row', (e) => showRow(JSON.parse(e.data)));
  source.addEventListener('log', (e) => addLine(JSON.parse(e.data)));
  source.addEventListener('heartbeat', () => showConnection('Tilkoblet', 'open'));
  source.addEventListener('open', () => showConnection('Tilkoblet', 'open'));
  source.addEventListener('error', () => {
    showConnection('Forbindelsen er brutt – prøver igjen …', 'broken');
  });
  // Bars of transfers that have stopped counting go away.
  setInterval(() => { for (const entry of rows.values()) showBar(entry); }, 1000);
})();
