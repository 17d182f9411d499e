// Norv Explorer: reads the node's query endpoints from the same origin and shows live
// statistics, the recent blocks and search results for blocks, transactions, file digests (their
// proofs) and addresses; a confirmed proof's view links its receipt for download. An address with
// more than PAGE_ROWS rows is shown one page at a time, the newest page first.
//
// Every text that comes from the node (or from the search field) enters the page through
// textContent or an attribute property, never as markup, so a proof pointer or an echoed
// address that holds HTML shows as the characters it is made of.
'use strict';

(() => {
  const REFRESH_MS = 5000;
  const FETCH_TIMEOUT_MS = 10000;
  const COPIED_MS = 1000;
  const UNITS_PER_NORV = 100000000n;
  const HASH_RE = /^[0-9a-f]{64}$/;
  // Address histories longer than this are paged.
  const PAGE_ROWS = 100;

  const $ = (id) => document.getElementById(id);
  const searchInput = $('search-input');

  // ---- Talking to the node ----

  // JSON.parse, except that integers beyond 2^53 (a nonce may be any 64-bit value) are kept
  // exact as BigInt where the browser hands the reviver the number's source text.
  function parseJson(text) {
    return JSON.parse(text, (key, value, context) => {
      if (typeof value === 'number' && !Number.isSafeInteger(value) && context &&
          /^-?[0-9]+$/.test(context.source)) {
        return BigInt(context.source);
      }
      return value;
    });
  }

  // Fetches a JSON object from the node. Throws on a transport failure, a time-out, a status
  // outside 200 to 299 or a body that is not a JSON object.
  async function getJson(path) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), FETCH_TIMEOUT_MS);
    try {
      const res = await fetch(path, {cache: 'no-store', signal: controller.signal});
      if (!res.ok) throw new Error(`${path}: status ${res.status}`);
      const value = parseJson(await res.text());
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        throw new Error(`${path}: not a JSON object`);
      }
      return value;
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- Value formats ----

  const absent = (v) => v === undefined || v === null;
  const amountFormat = new Intl.NumberFormat(undefined, {maximumFractionDigits: 8});

  function fmtNumber(v) {
    if (absent(v) || v === '') return '--';
    if (typeof v === 'bigint') return v.toLocaleString();
    const n = Number(v);
    return Number.isFinite(n) ? n.toLocaleString() : String(v);
  }

  function fmtTime(v) {
    if (absent(v) || v === 0 || v === 0n) return '--';
    const date = new Date(Number(v) * 1000);
    return Number.isNaN(date.getTime()) ? String(v) : date.toLocaleString();
  }

  function shortHash(v) {
    const s = absent(v) ? '' : String(v);
    if (s === '') return '--';
    if (s.length <= 18) return s;
    return `${s.slice(0, 10)}...${s.slice(-8)}`;
  }

  // Base units as NORV with up to 8 fraction digits. Integers are divided exactly (as decimal
  // text, which Intl formats without going through a float).
  function fmtAmount(v) {
    let units;
    if (typeof v === 'bigint') {
      units = v;
    } else if (typeof v === 'number' && Number.isFinite(v)) {
      if (!Number.isInteger(v)) return `${amountFormat.format(v / 1e8)} NORV`;
      units = BigInt(v);
    } else {
      return '--';
    }
    const negative = units < 0n;
    const abs = negative ? -units : units;
    const whole = abs / UNITS_PER_NORV;
    const fraction = (abs % UNITS_PER_NORV).toString().padStart(8, '0').replace(/0+$/, '');
    const decimal = `${negative ? '-' : ''}${whole}${fraction ? `.${fraction}` : ''}`;
    return `${amountFormat.format(decimal)} NORV`;
  }

  // Base64 byte fields of a block record, as lower-case hexadecimal.
  function b64ToHex(v) {
    if (absent(v)) return '--';
    const s = String(v);
    if (s === '') return '--';
    if (s.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(s)) return s;
    try {
      const raw = atob(s);
      let hex = '';
      for (let i = 0; i < raw.length; i++) hex += raw.charCodeAt(i).toString(16).padStart(2, '0');
      return hex;
    } catch {
      return s;
    }
  }

  function typeName(v) {
    if (absent(v)) return '--';
    if (Number(v) === 1) return 'Transfer';
    if (Number(v) === 2) return 'Proof Commit';
    return String(v);
  }

  const textOrDash = (v) => (absent(v) || v === '' ? '--' : String(v));

  // ---- Building blocks of the page ----

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  async function copyText(value) {
    try {
      await navigator.clipboard.writeText(value);
      return true;
    } catch {
      // Pages served over plain HTTP from a non-local host get no clipboard API.
      const area = el('textarea');
      area.value = value;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.append(area);
      area.select();
      let done = false;
      try {
        done = document.execCommand('copy');
      } catch {
        done = false;
      }
      area.remove();
      return done;
    }
  }

  function copyButton(value) {
    const button = el('button', 'copy', 'Copy');
    button.type = 'button';
    button.title = 'Copy to clipboard';
    let timer = 0;
    button.addEventListener('click', async () => {
      if (!(await copyText(value))) return;
      button.textContent = 'Copied';
      button.classList.add('copied');
      clearTimeout(timer);
      timer = setTimeout(() => {
        button.textContent = 'Copy';
        button.classList.remove('copied');
      }, COPIED_MS);
    });
    return button;
  }

  function actionLink(text, action) {
    const a = el('a', '', text);
    a.href = '#';
    a.addEventListener('click', (event) => {
      event.preventDefault();
      action();
    });
    return a;
  }

  // A block height that shows that block.
  const blockLink = (height) => actionLink(fmtNumber(height), () => showBlock(String(height)));

  // An address or transaction hash that is put into the search field and searched.
  const searchLink = (text) => actionLink(text, () => {
    searchInput.value = text;
    search();
  });

  // Detail values: each returns the nodes of one value cell.
  const plain = (text) => [el('span', 'value', textOrDash(text))];

  function copyable(text) {
    const s = textOrDash(text);
    return s === '--' ? plain(s) : [el('span', 'value', s), copyButton(s)];
  }

  function addressValue(addr) {
    const s = textOrDash(addr);
    return s === '--' ? plain(s) : [searchLink(s), copyButton(s)];
  }

  function heightValue(height, zeroIsAbsent) {
    if (absent(height) || height === '' || (zeroIsAbsent && Number(height) === 0)) return plain('--');
    return [blockLink(height)];
  }

  // A two-column grid of labelled values; rows are [label, nodes].
  function detailGrid(rows) {
    const grid = el('dl', 'grid');
    for (const [label, nodes] of rows) {
      const dd = el('dd');
      dd.append(...nodes);
      grid.append(el('dt', '', label), dd);
    }
    return grid;
  }

  function table(className, headings, rows) {
    const t = el('table', className);
    const head = el('tr');
    for (const h of headings) head.append(el('th', '', h));
    t.createTHead().append(head);
    const body = t.createTBody();
    for (const cells of rows) {
      const tr = el('tr');
      for (const cell of cells) tr.append(cell);
      body.append(tr);
    }
    const wrap = el('div', 'table-wrap');
    wrap.append(t);
    return wrap;
  }

  function cell(nodes, className) {
    const td = el('td', className);
    td.append(...(Array.isArray(nodes) ? nodes : [nodes]));
    return td;
  }

  // ---- Details section ----

  // Only the newest search or link may fill the details section; answers to older ones are
  // dropped when they arrive late.
  let viewSeq = 0;
  const beginView = () => ++viewSeq;
  const isCurrent = (token) => token === viewSeq;

  function showDetails(title, meta, nodes) {
    $('details-title').textContent = title;
    $('details-meta').textContent = meta;
    $('details-body').replaceChildren(...nodes);
    const details = $('details');
    details.hidden = false;
    details.scrollIntoView({behavior: 'smooth', block: 'start'});
  }

  function showError(message) {
    showDetails('Search Result', '', [el('div', 'error-box', message)]);
  }

  function showBlockView(b) {
    const txs = Array.isArray(b.Txs) ? b.Txs.length : 0;
    showDetails(`Block #${fmtNumber(b.Height)}`, 'Block details', [detailGrid([
      ['Height', heightValue(b.Height, false)],
      ['Hash', copyable(b64ToHex(b.Hash))],
      ['Previous Hash', copyable(b64ToHex(b.PrevHash))],
      ['Miner', addressValue(b.Miner)],
      ['Transactions', plain(fmtNumber(txs))],
      ['Target Bits', plain(fmtNumber(b.TargetBits))],
      ['Nonce', plain(fmtNumber(b.Nonce))],
      ['Time', plain(fmtTime(b.TimeUTC))],
      ['Merkle Root', copyable(b64ToHex(b.MerkleRoot))],
    ])]);
  }

  function showTxView(tx) {
    const rows = [
      ['Hash', copyable(tx.hash)],
      ['Status', plain(tx.status)],
      ['Type', plain(typeName(tx.type))],
      ['Block Height', heightValue(tx.block_height, true)],
      ['From', addressValue(tx.from)],
      ['To', addressValue(tx.to)],
      ['Amount', plain(fmtAmount(tx.amount))],
      ['Fee', plain(fmtAmount(tx.fee))],
      ['Nonce', plain(fmtNumber(tx.nonce))],
      ['Time', plain(fmtTime(tx.time_utc))],
    ];
    if (Number(tx.type) === 2) {
      rows.push(['Proof Hash', copyable(tx.proof_hash)],
                ['Proof Type', plain(fmtNumber(tx.proof_type))],
                ['Pointer', plain(tx.pointer)]);
    }
    const nodes = [detailGrid(rows)];
    // A confirmed proof's receipt, which anyone can check without a node.
    if (Number(tx.type) === 2 && tx.status === 'confirmed' && HASH_RE.test(tx.hash)) {
      const link = el('a', 'receipt-link', 'Download receipt');
      link.href = `/proof?tx=${encodeURIComponent(tx.hash)}`;
      link.download = `${tx.hash}.receipt.json`;
      const note = el('p', 'receipt');
      note.append(link, ' for checking the file offline: norvctl verify -file FILE -receipt RECEIPT');
      nodes.push(note);
    }
    showDetails('Transaction', textOrDash(tx.status), nodes);
  }

  // The proof transactions that commit a file's digest.
  function showProofsView(p) {
    const rows = (Array.isArray(p.proofs) ? p.proofs : []).map((r) => {
      const hash = textOrDash(r.hash);
      return [
        cell(hash === '--' ? plain(hash) : [searchLink(hash), copyButton(hash)], 'mono hash'),
        cell(plain(r.status)),
        cell(heightValue(r.height, true)),
        cell(addressValue(r.sender), 'mono'),
        cell(plain(fmtTime(r.time))),
      ];
    });
    showDetails('Proofs', 'File digest', [
      detailGrid([
        ['Digest', copyable(p.digest)],
        ['Proofs', plain(fmtNumber(p.count))],
      ]),
      table('history', ['Transaction', 'Status', 'Block', 'Sender', 'Time'], rows),
    ]);
  }

  // One address's rows, as the node lists them (oldest first). An address with up to PAGE_ROWS
  // rows is read whole, in one request without limit or offset; a longer one one page at a time.
  // Pages start at multiples of PAGE_ROWS, so a page keeps its rows as new ones arrive; without
  // an offset the newest page is read. Returns {account, page}, page being null when unpaged.
  async function loadAddress(addrText, offset) {
    const query = `/address?addr=${encodeURIComponent(addrText)}`;
    const probe = await getJson(`${query}&limit=1`);
    const total = Number(probe.tx_count);
    if (!(total > PAGE_ROWS)) return {account: await getJson(query), page: null};
    const newest = Math.floor((total - 1) / PAGE_ROWS) * PAGE_ROWS;
    const first = offset === undefined ? newest :
        Math.min(newest, Math.floor(offset / PAGE_ROWS) * PAGE_ROWS);
    const account = await getJson(`${query}&limit=${PAGE_ROWS}&offset=${first}`);
    return {account, page: {offset: first, total: Number(account.tx_count)}};
  }

  // The links between the pages of a long history, and which rows this page holds.
  function pager(addrText, page, rowCount) {
    const bar = el('div', 'pager');
    const older = page.offset > 0;
    const newer = page.offset + PAGE_ROWS < page.total;
    bar.append(older ? pageLink('Older', addrText, Math.max(0, page.offset - PAGE_ROWS), 'older') :
                       el('span', 'older'));
    const last = page.offset + rowCount;
    bar.append(el('span', 'rows', rowCount === 0 ? `No rows from ${fmtNumber(page.offset + 1)}` :
        `Rows ${fmtNumber(page.offset + 1)} to ${fmtNumber(last)} of ${fmtNumber(page.total)}`));
    bar.append(newer ? pageLink('Newer', addrText, page.offset + PAGE_ROWS, 'newer') :
                       el('span', 'newer'));
    return bar;
  }

  function pageLink(text, addrText, offset, className) {
    const a = actionLink(text, () => showAddress(addrText, offset));
    a.className = className;
    return a;
  }

  function showAddressView(a, page, addrText) {
    const nodes = [
      detailGrid([
        ['Address', copyable(a.addr)],
        ['Balance', plain(fmtAmount(a.balance))],
        ['Nonce', plain(fmtNumber(a.nonce))],
        ['Transactions', plain(fmtNumber(a.tx_count))],
      ]),
      el('h3', 'subhead', 'Transaction History'),
    ];
    const txs = Array.isArray(a.txs) ? a.txs : [];
    if (txs.length === 0 && !page) {
      nodes.push(el('div', 'note-card', 'No address transactions yet.'));
    } else {
      const rows = txs.map((t) => {
        const hash = textOrDash(t.hash);
        return [
          cell(hash === '--' ? plain(hash) : [searchLink(hash), copyButton(hash)], 'mono hash'),
          cell(heightValue(t.block_height, false)),
          cell(plain(t.direction)),
          cell(plain(typeName(t.type))),
          cell(plain(fmtAmount(t.amount))),
          cell(plain(fmtAmount(t.fee))),
          cell(plain(fmtTime(t.time_utc))),
        ];
      });
      if (page) nodes.push(pager(addrText, page, txs.length));
      nodes.push(table('history',
                       ['Transaction', 'Block', 'Direction', 'Type', 'Amount', 'Fee', 'Time'], rows));
      if (page) nodes.push(pager(addrText, page, txs.length));
    }
    showDetails('Address', 'Address details', nodes);
  }

  // Another page of a long history.
  async function showAddress(addrText, offset) {
    const token = beginView();
    let found;
    try {
      found = await loadAddress(addrText, offset);
    } catch {
      if (isCurrent(token)) showError('No block, transaction, or address result found for this search.');
      return;
    }
    if (isCurrent(token)) showAddressView(found.account, found.page, addrText);
  }

  async function showBlock(heightText) {
    const token = beginView();
    let block;
    try {
      block = await getJson(`/block?height=${encodeURIComponent(heightText)}`);
    } catch {
      if (isCurrent(token)) showError(`Block ${heightText} was not found.`);
      return;
    }
    if (isCurrent(token)) showBlockView(block);
  }

  async function search() {
    const text = searchInput.value.trim();
    if (text === '') {
      beginView();
      showError('Enter a block height, transaction hash, or address.');
      return;
    }
    if (/^[0-9]+$/.test(text)) {
      showBlock(text);
      return;
    }
    const token = beginView();
    try {
      const tx = await getJson(`/tx?id=${encodeURIComponent(text)}`);
      if (isCurrent(token)) showTxView(tx);
      return;
    } catch {
      // Not a transaction this node knows: try it as an address.
    }
    if (!isCurrent(token)) return;
    // A file's SHA-256 digest: its proofs, when the chain or the pool holds any.
    if (/^[0-9a-fA-F]{64}$/.test(text)) {
      try {
        const found = await getJson(`/proofs?digest=${encodeURIComponent(text)}`);
        if (!isCurrent(token)) return;
        if (Number(found.count) > 0) {
          showProofsView(found);
          return;
        }
      } catch {
        // No proofs view from this node: go on as an address.
      }
    }
    if (!isCurrent(token)) return;
    try {
      const found = await loadAddress(text);
      if (isCurrent(token)) showAddressView(found.account, found.page, text);
    } catch {
      if (isCurrent(token)) showError('No block, transaction, or address result found for this search.');
    }
  }

  // ---- Live statistics and recent blocks ----

  function setStatus(online) {
    $('status-pill').classList.toggle('error', !online);
    $('status-text').textContent = online ? 'Node online' : 'Explorer connection error';
  }

  function messageRow(text, className) {
    const td = el('td', className, text);
    td.colSpan = 6;
    const tr = el('tr');
    tr.append(td);
    return tr;
  }

  function hashCell(text) {
    const td = el('td', 'mono', shortHash(text));
    if (!absent(text) && text !== '') td.title = String(text);
    return td;
  }

  function showLive(network, stats, blocks) {
    $('network-line').textContent = `${textOrDash(network.network_id)} | ${textOrDash(network.version)}`;
    $('stat-protocol').textContent = textOrDash(network.protocol);
    $('stat-height').textContent = fmtNumber(stats.height);
    $('stat-peers').textContent = fmtNumber(stats.peers);
    $('stat-mempool').textContent = fmtNumber(stats.mempool);
    $('stat-target-bits').textContent = fmtNumber(stats.target_bits);
    $('stat-reward').textContent = fmtNumber(stats.reward);
    $('stat-supply').textContent = fmtNumber(stats.total_supply);
    $('stat-block-time').textContent =
        absent(stats.block_time_sec) ? '--' : `${fmtNumber(stats.block_time_sec)}s`;
    setStatus(true);

    const list = Array.isArray(blocks.blocks) ? blocks.blocks : [];
    const rows = list.map((b) => {
      const tr = el('tr');
      tr.append(cell(heightValue(b.height, false)), hashCell(b.hash), hashCell(b.miner),
                cell(plain(fmtNumber(b.tx_count))), cell(plain(fmtNumber(b.target_bits))),
                cell(plain(fmtTime(b.time_utc))));
      return tr;
    });
    $('blocks-body').replaceChildren(...(rows.length ? rows : [messageRow('No blocks found.', 'empty')]));
  }

  function showOffline() {
    setStatus(false);
    $('blocks-body').replaceChildren(messageRow('Unable to load explorer data.', 'error'));
  }

  async function refresh() {
    const started = Date.now();
    try {
      const [network, stats, blocks] = await Promise.all(
          [getJson('/network'), getJson('/stats'), getJson('/blocks?limit=15')]);
      showLive(network, stats, blocks);
    } catch {
      showOffline();
    } finally {
      // Every 5 s from the start of the last refresh, and never two at once.
      setTimeout(refresh, Math.max(0, REFRESH_MS - (Date.now() - started)));
    }
  }

  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    search();
  });
  refresh();
})();
