// The explorer page as a person uses it, in Debian's headless Chromium driven by playwright-core.
// Started by test_explorer.py, which runs a node and passes what it put on the chain in
// NORV_FACTS. The tests run in order on one page; the last one kills the node.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {chromium} from 'playwright-core';

const facts = JSON.parse(process.env.NORV_FACTS);
const artifacts = process.env.NORV_ARTIFACTS;
const base = facts.base;
const pageUrl = `${base}/explorer/`;

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

let context;
let page;
let profileDir;
const pageErrors = [];
const foreignRequests = [];

async function nodeJson(p) {
  const res = await fetch(base + p);
  assert.equal(res.status, 200, p);
  return res.json();
}

const b64ToHex = (s) => Buffer.from(s, 'base64').toString('hex');

// Formats as the page's browser formats them.
const localNumber = (n) => page.evaluate((v) => Number(v).toLocaleString(), n);
const localTime = (t) => page.evaluate((v) => new Date(v * 1000).toLocaleString(), t);

async function shot(name, fullPage = true) {
  if (fullPage) await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({path: path.join(artifacts, `${name}.png`), fullPage});
}

// Runs `action` and waits until the details section shows a new view; returns that view.
async function nextView(action, p = page) {
  await p.evaluate(() => {
    window.__lastView = document.getElementById('details-body').firstChild;
  });
  await action();
  await p.waitForFunction(() => {
    const body = document.getElementById('details-body');
    return body.firstChild && body.firstChild !== window.__lastView;
  });
  return readView(p);
}

// A new tab that is watched like the main one, for a page of the node at `origin`.
async function newTab(origin = base) {
  const tab = await context.newPage();
  tab.on('pageerror', (e) => pageErrors.push(e.message));
  tab.on('request', (r) => {
    if (!r.url().startsWith(`${origin}/`) && !r.url().startsWith('data:')) foreignRequests.push(r.url());
  });
  return tab;
}

// Loads the page afresh at `address` in `tab` (or reloads it, with no address) and waits for the
// view that its address opens.
async function openView(tab, address) {
  if (address === undefined) {
    await tab.reload();
  } else {
    await tab.goto('about:blank');  // so that a new address is a new load, not a fragment change
    await tab.goto(pageUrl + address);
  }
  await tab.waitForFunction(() => !document.getElementById('details').hidden &&
      document.getElementById('details-body').firstChild !== null);
  return readView(tab);
}

const fragment = (p = page) => p.evaluate(() => location.hash);

async function search(text) {
  return nextView(async () => {
    await page.fill('#search-input', text);
    await page.press('#search-input', 'Enter');
  });
}

// The details section: title, meta, its grid as {label: {text, link, copy}}, its error box.
function readView(p = page) {
  return p.evaluate(() => {
    const grid = {};
    for (const dt of document.querySelectorAll('#details-body dl.grid dt')) {
      const dd = dt.nextElementSibling;
      const first = dd.firstElementChild;
      grid[dt.textContent] = {
        text: first.textContent,
        link: first.tagName === 'A',
        copy: dd.querySelector('button.copy') !== null,
      };
    }
    const error = document.querySelector('#details-body .error-box');
    return {
      hidden: document.getElementById('details').hidden,
      title: document.getElementById('details-title').textContent,
      meta: document.getElementById('details-meta').textContent,
      grid,
      error: error ? error.textContent : null,
      text: document.getElementById('details-body').textContent,
    };
  });
}

function text(selector) {
  return page.locator(selector).textContent();
}

before(async () => {
  profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'norv-chromium-'));
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.NORV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: {width: 1600, height: 1000},
    locale: 'en-US',
    timezoneId: 'UTC',
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: base});
  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(30000);
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('request', (r) => {
    if (!r.url().startsWith(`${base}/`) && !r.url().startsWith('data:')) foreignRequests.push(r.url());
  });
  await page.goto(pageUrl);
});

after(async () => {
  await context?.close();
  if (profileDir) fs.rmSync(profileDir, {recursive: true, force: true});
});

describe('explorer', () => {
  test('until the node first answers the page shows its placeholders', async () => {
    const early = await context.newPage();
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await early.route('**/stats', async (route) => {
      await held;
      await route.continue();
    });
    await early.goto(pageUrl);
    assert.equal(await early.locator('#network-line').textContent(), 'Connecting...');
    assert.deepEqual(await early.$$eval('.card-value', (els) => els.map((e) => e.textContent)),
                     Array(8).fill('--'));
    assert.equal((await early.locator('#blocks-body').textContent()).trim(), 'Loading blockchain...');
    assert.equal(await early.locator('#details').isHidden(), true);
    release();
    await early.waitForFunction(
        () => document.getElementById('network-line').textContent !== 'Connecting...');
    await early.close();
  });

  test('header, cards and network line fill in from the node', async () => {
    await page.waitForFunction(() => document.getElementById('stat-height').textContent !== '--');
    const stats = await nodeJson('/stats');
    assert.equal(stats.height, facts.head);
    assert.equal(await text('.brand'), 'Norv Explorer');
    assert.equal(await text('.brand .accent'), 'Explorer');
    assert.equal(await text('#network-line'), 'norv-testnet-1 | 0.1.0-testnet');
    assert.equal(await text('h1'), 'Norv Network');
    assert.equal(await text('.lead'), 'Live blockchain activity and testnet statistics.');
    // Once the node's event stream is open the page says it is live.
    // The pill's text is the node's state alone; the live state shows on its dot.
    await page.waitForFunction(() => document.getElementById('status-pill').classList.contains('live'));
    assert.equal(await text('#status-text'), 'Node online');
    assert.equal(await text('#status-pill'), 'Node online');
    assert.equal(await page.getAttribute('#status-pill .dot', 'title'), 'Live updates');
    assert.equal(await text('footer'), 'Norv Testnet Explorer');
    assert.equal(await page.locator('#details').isHidden(), true);
    // A node without peers is in step: no progress bar.
    assert.equal((await nodeJson('/sync')).syncing, false);
    assert.equal(await page.locator('#sync').isHidden(), true);

    const cards = await page.$$eval('.card', (els) => els.map((c) => [
      c.querySelector('.card-label').textContent, c.querySelector('.card-value').textContent]));
    assert.deepEqual(cards, [
      ['Block Height', await localNumber(stats.height)],
      ['Peers', '0'],
      ['Mempool', '1'],
      ['Target Bits', '18'],
      ['Next Reward', await localNumber(stats.reward)],
      ['Total Supply', await localNumber(stats.total_supply)],
      ['Block Time', '60s'],
      ['Protocol', 'norv'],
    ]);
    assert.equal(stats.total_supply, facts.subsidy * facts.head);

    const input = page.locator('#search-input');
    assert.equal(await input.getAttribute('placeholder'),
                 'Search block height, transaction hash, or address');
    assert.equal(await input.getAttribute('aria-label'), 'Search Norv explorer');
    assert.equal(await input.getAttribute('autocomplete'), 'off');
    assert.equal(await input.getAttribute('spellcheck'), 'false');
    assert.equal(await text('#search-button'), 'Search');
  });

  test('recent blocks list the newest fifteen with short hashes', async () => {
    const heads = await page.$$eval('#blocks-table th', (ths) => ths.map((th) => th.textContent));
    assert.deepEqual(heads, ['Height', 'Hash', 'Miner', 'Transactions', 'Target', 'Time']);
    const want = (await nodeJson('/blocks?limit=15')).blocks;
    const rows = await page.$$eval('#blocks-body tr', (trs) => trs.map((tr) => {
      const td = [...tr.children];
      return {
        height: td[0].textContent, heightLink: td[0].querySelector('a') !== null,
        hash: td[1].textContent, hashTitle: td[1].title, miner: td[2].textContent,
        minerTitle: td[2].title, txs: td[3].textContent, target: td[4].textContent,
        time: td[5].textContent,
      };
    }));
    assert.equal(rows.length, facts.head + 1);
    assert.equal(rows.length, want.length);
    const short = (h) => (h.length > 18 ? `${h.slice(0, 10)}...${h.slice(-8)}` : h || '--');
    for (const [i, b] of want.entries()) {
      assert.deepEqual(rows[i], {
        height: await localNumber(b.height), heightLink: true,
        hash: short(b.hash), hashTitle: b.hash, miner: short(b.miner),
        minerTitle: b.miner, txs: String(b.tx_count), target: String(b.target_bits),
        time: await localTime(b.time_utc),
      });
    }
    assert.equal(rows[0].height, String(facts.head));
    assert.equal(rows[0].txs, '2');
  });

  test('a height search shows the block, as typed with leading zeros', async () => {
    const block = await nodeJson('/block?height=2');
    const view = await search('  0002 ');
    assert.equal(view.hidden, false);
    assert.equal(view.title, 'Block #2');
    assert.equal(view.meta, 'Block details');
    assert.deepEqual(Object.keys(view.grid), ['Height', 'Hash', 'Previous Hash', 'Miner',
      'Transactions', 'Target Bits', 'Nonce', 'Time', 'Merkle Root']);
    assert.deepEqual(view.grid.Height, {text: '2', link: true, copy: false});
    assert.deepEqual(view.grid.Hash, {text: b64ToHex(block.Hash), link: false, copy: true});
    assert.deepEqual(view.grid['Previous Hash'],
                     {text: b64ToHex(block.PrevHash), link: false, copy: true});
    assert.deepEqual(view.grid.Miner, {text: facts.miner, link: true, copy: true});
    assert.deepEqual(view.grid.Transactions, {text: '0', link: false, copy: false});
    assert.equal(view.grid['Target Bits'].text, '18');
    assert.equal(view.grid.Nonce.text, await localNumber(block.Nonce));
    assert.equal(view.grid.Time.text, await localTime(block.TimeUTC));
    assert.deepEqual(view.grid['Merkle Root'],
                     {text: b64ToHex(block.MerkleRoot), link: false, copy: true});
    // Showing the section brings it into view, the search row above it clear of the header.
    await page.waitForFunction(searchRowClearOfHeader);
    await shot('explorer-1600-block');

    const missing = await search('999');
    assert.equal(missing.title, 'Search Result');
    assert.equal(missing.meta, '');
    assert.equal(missing.error, 'Block 999 was not found.');
  });

  test('a transaction hash search shows the transaction', async () => {
    const view = await search(facts.transfer.hash);
    assert.equal(view.title, 'Transaction');
    assert.equal(view.meta, 'confirmed');
    assert.deepEqual(Object.keys(view.grid), ['Hash', 'Status', 'Type', 'Block Height', 'From', 'To',
      'Amount', 'Fee', 'Nonce', 'Time']);
    assert.deepEqual(view.grid.Hash, {text: facts.transfer.hash, link: false, copy: true});
    assert.equal(view.grid.Type.text, 'Transfer');
    assert.deepEqual(view.grid['Block Height'],
                     {text: String(facts.transfer.height), link: true, copy: false});
    assert.deepEqual(view.grid.From, {text: facts.miner, link: true, copy: true});
    assert.deepEqual(view.grid.To, {text: facts.friend, link: true, copy: true});
    assert.equal(view.grid.Amount.text, '2.5 NORV');
    assert.equal(view.grid.Fee.text, '0.00001 NORV');
    assert.equal(view.grid.Nonce.text, '1');

    const pending = await search(facts.pending.hash);
    assert.equal(pending.meta, 'pending');
    assert.equal(pending.grid.Status.text, 'pending');
    assert.deepEqual(pending.grid['Block Height'], {text: '--', link: false, copy: false});
    assert.equal(pending.grid.Amount.text, '0.00000001 NORV');
  });

  test('a proof pointer holding markup shows as text and runs nothing', async () => {
    const view = await search(facts.proof.hash);
    assert.equal(view.grid.Type.text, 'Proof Commit');
    assert.equal(view.grid.To.text, '--');
    assert.equal(view.grid.To.copy, false);
    assert.deepEqual(view.grid['Proof Hash'], {text: facts.proof.digest, link: false, copy: true});
    assert.equal(view.grid['Proof Type'].text, '1');
    assert.equal(view.grid.Pointer.text, facts.proof.pointer);
    // The search text goes back to the node and returns as the echoed address: text, too.
    const echoed = await search(facts.proof.pointer);
    assert.equal(echoed.title, 'Address');
    assert.equal(echoed.grid.Address.text, facts.proof.pointer);
    await page.waitForTimeout(300);  // time for an injected image's error handler to run
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.__norvInjected), undefined);
    assert.equal(await page.title(), 'Norv Explorer');
  });

  test('a confirmed proof offers its receipt for download; others offer none', async () => {
    await search(facts.proof.hash);
    const link = page.locator('#details-body a.receipt-link');
    assert.equal(await link.getAttribute('download'), `${facts.proof.hash}.receipt.json`);
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), `${facts.proof.hash}.receipt.json`);
    const saved = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(saved, await nodeJson(`/proof?tx=${facts.proof.hash}`));
    assert.equal(saved.tx.Pointer, facts.proof.pointer);
    await shot('explorer-1600-proof-receipt');

    for (const hash of [facts.transfer.hash, facts.pending.hash]) {
      await search(hash);
      assert.equal(await page.locator('#details-body a.receipt-link').count(), 0, hash);
    }
  });

  test('a digest search lists the proofs of the file', async () => {
    const view = await search(facts.proof.digest.toUpperCase());
    assert.equal(view.title, 'Proofs');
    assert.equal(view.meta, 'File digest');
    assert.deepEqual(view.grid.Digest, {text: facts.proof.digest, link: false, copy: true});
    assert.equal(view.grid.Proofs.text, '1');
    const rows = await page.locator('#details-body table tbody tr').allTextContents();
    assert.equal(rows.length, 1);
    for (const part of [facts.proof.hash, 'confirmed', String(facts.transfer.height), facts.miner]) {
      assert.ok(rows[0].includes(part), `${part} in ${rows[0]}`);
    }
    // Its transaction link leads to the transaction view.
    const tx = await nextView(() => page.locator('#details-body table a', {hasText: facts.proof.hash}).click());
    assert.equal(tx.title, 'Transaction');
    assert.equal(tx.grid.Hash.text, facts.proof.hash);

    // A digest no proof commits is searched as before.
    const none = await search('ab'.repeat(32));
    assert.equal(none.title, 'Address');
  });

  test('an address search shows balance, nonce and history', async () => {
    const view = await search(facts.friend);
    assert.equal(view.title, 'Address');
    assert.equal(view.meta, 'Address details');
    assert.deepEqual(view.grid.Address, {text: facts.friend, link: false, copy: true});
    assert.equal(view.grid.Balance.text, '2.5 NORV');
    assert.equal(view.grid.Nonce.text, '0');
    assert.equal(view.grid.Transactions.text, '1');
    assert.match(view.text, /Transaction History/);
    const history = await page.$$eval('#details-body table.history tr', (trs) => trs.map(
        (tr) => [...tr.children].map((c) => c.textContent)));
    assert.deepEqual(history, [
      ['Transaction', 'Block', 'Direction', 'Type', 'Amount', 'Fee', 'Time'],
      [`${facts.transfer.hash}Copy`, String(facts.transfer.height), 'incoming', 'Transfer',
        '2.5 NORV', '0.00001 NORV', history[1][6]],
    ]);

    const miner = await search(facts.miner);
    assert.equal(miner.grid.Nonce.text, '2');
    const directions = await page.$$eval('#details-body table.history tbody tr',
        (trs) => trs.map((tr) => `${tr.children[2].textContent} ${tr.children[3].textContent}`));
    assert.deepEqual(directions, ['outgoing Transfer', 'outgoing Proof Commit']);
    // Its mined blocks show beside the table, newest first, so that its balance adds up.
    const mined = await nodeJson(`/history?addr=${facts.miner}&kind=mined&limit=1000`);
    assert.equal(miner.grid['Blocks mined'].text, await localNumber(mined.mined_count));
    const minedRows = await page.$$eval('#details-body table.mined tbody tr',
        (trs) => trs.map((tr) => tr.children[0].textContent));
    assert.equal(minedRows[0], await localNumber(mined.entries[0].height));
    assert.ok(minedRows.length >= 1 && minedRows.length <= mined.mined_count);
    assert.equal((await nodeJson(`/history?addr=${facts.friend}&kind=mined`)).mined_count, 0);
    assert.equal(await page.locator('#details-body table.mined').count(), 1);

    const stranger = await search('ab'.repeat(20));
    assert.equal(stranger.grid.Balance.text, '0 NORV');
    assert.match(stranger.text, /No address transactions yet\./);

    // A 64-character hash that no transaction has falls through to the address lookup.
    const unknown = await search('cd'.repeat(32));
    assert.equal(unknown.title, 'Address');
    assert.equal(unknown.grid.Address.text, 'cd'.repeat(32));
  });

  test('a long history pages, newest page first, and its pages add up to the whole list', async () => {
    const {addr, rows: total} = facts.crowd;
    const full = await nodeJson(`/address?addr=${addr}`);
    assert.equal(full.tx_count, total);
    assert.equal(full.txs.length, total);
    const asked = [];
    const onRequest = (r) => {
      const url = new URL(r.url());
      if (url.pathname === '/address') asked.push(url.search);
    };
    page.on('request', onRequest);
    // The page on show: its rows (hash, block, amount) and both pagers (text, older, newer).
    const readPage = () => page.evaluate(() => ({
      rows: [...document.querySelectorAll('#details-body table.history tbody tr')].map(
          (tr) => [tr.children[0].firstChild.textContent, tr.children[1].textContent,
            tr.children[4].textContent]),
      pagers: [...document.querySelectorAll('#details-body .pager')].map((p) => [
        p.querySelector('.rows').textContent,
        p.querySelector('a.older')?.textContent ?? null,
        p.querySelector('a.newer')?.textContent ?? null]),
    }));
    const want = async (from, to) => Promise.all(full.txs.slice(from, to).map(async (t) => [
      t.hash, await localNumber(t.block_height), `${(t.amount / 1e8).toFixed(8).replace(/0+$/, '')} NORV`]));
    const pagers = async (from, to, older, newer) => Array(2).fill([
      `Rows ${await localNumber(from + 1)} to ${await localNumber(to)} of ${await localNumber(total)}`,
      older ? 'Older' : null, newer ? 'Newer' : null]);

    const view = await search(addr);
    assert.equal(view.title, 'Address');
    assert.equal(view.grid.Transactions.text, await localNumber(total));
    let shown = await readPage();
    assert.deepEqual(shown, {rows: await want(200, 230), pagers: await pagers(200, 230, true, false)});
    await shot('explorer-1600-address-paged');

    await nextView(() => page.locator('#details-body .pager a.older').first().click());
    shown = await readPage();
    assert.deepEqual(shown, {rows: await want(100, 200), pagers: await pagers(100, 200, true, true)});
    // The bottom pager works as the top one does.
    await nextView(() => page.locator('#details-body .pager a.older').last().click());
    shown = await readPage();
    assert.deepEqual(shown, {rows: await want(0, 100), pagers: await pagers(0, 100, false, true)});
    await nextView(() => page.locator('#details-body .pager a.newer').first().click());
    assert.deepEqual((await readPage()).rows, await want(100, 200));

    // Each page was read alone, never the whole list; a short history is read whole, in one
    // request without limit or offset, and shows no pager.
    page.off('request', onRequest);
    for (const q of asked) assert.match(q, /&limit=/, q);
    assert.deepEqual(asked.filter((q) => q.includes('&offset=')), [
      `?addr=${addr}&limit=100&offset=200`, `?addr=${addr}&limit=100&offset=100`,
      `?addr=${addr}&limit=100&offset=0`, `?addr=${addr}&limit=100&offset=100`]);
    asked.length = 0;
    page.on('request', onRequest);
    await search(facts.friend);
    page.off('request', onRequest);
    assert.deepEqual(asked.filter((q) => !q.includes('&limit=')), [`?addr=${facts.friend}`]);
    assert.equal(await page.locator('#details-body .pager').count(), 0);
  });

  test('an empty search asks for input', async () => {
    const view = await search('   ');
    assert.equal(view.title, 'Search Result');
    assert.equal(view.error, 'Enter a block height, transaction hash, or address.');
    assert.equal(await page.locator('#details-body .error-box').evaluate(
        (e) => getComputedStyle(e).borderTopColor), 'rgb(248, 113, 113)');
    // The button starts a search as Enter does.
    const byButton = await nextView(async () => {
      await page.fill('#search-input', '1');
      await page.click('#search-button');
    });
    assert.equal(byButton.title, 'Block #1');
  });

  test('links lead to blocks, addresses and transactions', async () => {
    // A height in the recent-blocks table.
    const heightLink = page.locator('#blocks-body td:first-child a',
                                    {hasText: new RegExp(`^${facts.transfer.height}$`)});
    let view = await nextView(() => heightLink.click());
    assert.equal(view.title, `Block #${facts.transfer.height}`);
    assert.equal(view.grid.Transactions.text, '2');
    // The miner of that block: into the search field, searched.
    view = await nextView(() => page.locator('#details-body dl.grid dd a').nth(1).click());
    assert.equal(await page.inputValue('#search-input'), facts.miner);
    assert.equal(view.title, 'Address');
    // A transaction in the address history.
    view = await nextView(() => page.locator('#details-body table.history tbody a').first().click());
    assert.equal(await page.inputValue('#search-input'), facts.transfer.hash);
    assert.equal(view.title, 'Transaction');
    // Its block height.
    view = await nextView(() => page.locator('#details-body dl.grid dd a').first().click());
    assert.equal(view.title, `Block #${facts.transfer.height}`);
  });

  test('a block lists its transactions, each linked to its view', async () => {
    // The rows: hash, where its link leads, type, from and to (full address from the tooltip,
    // shown short), amount, fee.
    const readRows = () => page.$$eval('#details-body table.history tbody tr', (trs) => trs.map((tr) => {
      const td = [...tr.children];
      const a = td[0].querySelector('a');
      const addr = (c) => (c.firstChild.title ? `${c.firstChild.title} ${c.firstChild.textContent}` :
        c.firstChild.textContent);
      return [td[0].firstChild.textContent, a ? a.getAttribute('href') : null, td[1].textContent,
        addr(td[2]), addr(td[3]), td[4].textContent, td[5].textContent];
    }));
    const short = (h) => `${h} ${h.slice(0, 10)}...${h.slice(-8)}`;
    let view = await search(String(facts.transfer.height));
    assert.match(view.text, /Block Transactions/);
    assert.deepEqual(await readRows(), [
      [facts.transfer.hash, `#/tx/${facts.transfer.hash}`, 'Transfer', short(facts.miner),
        short(facts.friend), '2.5 NORV', '0.00001 NORV'],
      [facts.proof.hash, `#/tx/${facts.proof.hash}`, 'Proof Commit', short(facts.miner), '--', '--',
        '0.000025 NORV'],
    ]);
    await shot('explorer-1600-block-transactions');
    // The hashes come from the block's records, checked against its Merkle root: a block of many
    // transfers gives every one of them.
    await search(String(facts.crowd.block));
    const rows = await readRows();
    assert.deepEqual(rows.map((r) => r[0]), facts.crowd.hashes);
    assert.deepEqual(new Set(rows.map((r) => `${r[3]} ${r[4]} ${r[6]}`)),
                     new Set([`${short(facts.crowd.payer)} ${short(facts.crowd.addr)} 0.00001 NORV`]));

    view = await nextView(() => page.locator('#details-body table.history tbody a').nth(3).click());
    assert.equal(view.title, 'Transaction');
    assert.equal(view.grid.Hash.text, facts.crowd.hashes[1]);
    assert.equal(await page.inputValue('#search-input'), facts.crowd.hashes[1]);

    view = await search('2');
    assert.equal(view.grid.Transactions.text, '0');
    assert.match(view.text, /No transactions in this block\./);
  });

  // The search row shows just under the sticky header bar, and the details section below it
  // starts on the screen.
  const searchRowClearOfHeader = () => {
    const bar = document.querySelector('.topbar').getBoundingClientRect().bottom;
    const row = document.getElementById('search-form').getBoundingClientRect().top;
    const details = document.getElementById('details').getBoundingClientRect().top;
    return row >= bar && row < window.innerHeight / 2 && details < window.innerHeight;
  };

  test('hashes and miners in the recent blocks lead to their views', async () => {
    const row = page.locator('#blocks-body tr', {
      has: page.locator('td:first-child', {hasText: new RegExp(`^${facts.transfer.height}$`)})});
    const links = await row.evaluate((tr) => [...tr.querySelectorAll('a')].map(
        (a) => [a.textContent, a.getAttribute('href')]));
    const block = await nodeJson(`/block?height=${facts.transfer.height}`);
    const hash = b64ToHex(block.Hash);
    const short = (h) => `${h.slice(0, 10)}...${h.slice(-8)}`;
    assert.deepEqual(links, [
      [String(facts.transfer.height), `#/block/${facts.transfer.height}`],
      [short(hash), `#/block/${facts.transfer.height}`],
      [short(facts.miner), `#/address/${facts.miner}`],
    ]);
    // Opened from far down the page: the view scrolls up to the search row, which the sticky
    // header once covered.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    let view = await nextView(() => row.locator('td:nth-child(2) a').click());
    assert.equal(view.title, `Block #${facts.transfer.height}`);
    assert.equal(view.grid.Hash.text, hash);
    await page.waitForFunction(searchRowClearOfHeader);
    view = await nextView(() => row.locator('td:nth-child(3) a').click());
    assert.equal(view.title, 'Address');
    assert.equal(view.grid.Address.text, facts.miner);
    assert.equal(await page.inputValue('#search-input'), facts.miner);
    // The genesis block has no miner to link.
    const genesis = page.locator('#blocks-body tr').last();
    assert.equal(await genesis.locator('td:nth-child(3)').textContent(), '--');
    assert.equal(await genesis.locator('td:nth-child(3) a').count(), 0);
  });

  test('every view has an address that opens it directly and survives a reload', async () => {
    const {addr, rows: total} = facts.crowd;
    const tab = await newTab();
    const cases = [
      [`#/block/${facts.transfer.height}`, (v) => v.title === `Block #${facts.transfer.height}`],
      [`#/block/0002`, (v) => v.title === 'Block #2'],
      [`#/block/999`, (v) => v.error === 'Block 999 was not found.'],
      [`#/tx/${facts.proof.hash}`, (v) => v.title === 'Transaction' &&
          v.grid.Pointer.text === facts.proof.pointer],
      [`#/tx/${'ef'.repeat(32)}`, (v) => v.error === `Transaction ${'ef'.repeat(32)} was not found.`],
      [`#/address/${facts.friend}`, (v) => v.title === 'Address' &&
          v.grid.Address.text === facts.friend && v.grid.Transactions.text === '1'],
      [`#/address/${addr}?offset=100`, (v) => v.title === 'Address' &&
          v.text.includes(`Rows 101 to 200 of ${total}`)],
      [`#/proofs/${facts.proof.digest}`, (v) => v.title === 'Proofs' && v.grid.Proofs.text === '1'],
      [`#/search/`, (v) => v.error === 'Enter a block height, transaction hash, or address.'],
      // A search is run again, and its address becomes that of the view it found.
      [`#/search/${facts.proof.digest}`, (v) => v.title === 'Proofs', `#/proofs/${facts.proof.digest}`],
      // Text from the address is shown as text, never as markup.
      [`#/address/${encodeURIComponent(facts.proof.pointer)}`, (v) =>
          v.grid.Address.text === facts.proof.pointer],
    ];
    for (const [address, holds, becomes = address] of cases) {
      const opened = await openView(tab, address);
      assert.ok(holds(opened), `${address}: ${JSON.stringify(opened)}`);
      assert.equal(await fragment(tab), becomes);
      const reloaded = await openView(tab);
      assert.deepEqual(reloaded, opened, address);
      assert.equal(await fragment(tab), becomes);
    }
    await tab.waitForTimeout(300);  // time for an injected image's error handler to run
    assert.equal(await tab.locator('img').count(), 0);
    assert.equal(await tab.title(), 'Norv Explorer');
    // Tx and address views put their value into the search field, as their links do.
    assert.equal(await tab.inputValue('#search-input'), facts.proof.pointer);
    await tab.close();
  });

  test('searches, links and pages record their views; back and forward move between them', async () => {
    const {addr} = facts.crowd;
    const tab = await newTab();
    await tab.goto(pageUrl);
    const searchIn = (text) => nextView(async () => {
      await tab.fill('#search-input', text);
      await tab.press('#search-input', 'Enter');
    }, tab);
    await searchIn('1');
    assert.equal(await fragment(tab), '#/block/1');
    await searchIn(facts.transfer.hash);
    assert.equal(await fragment(tab), `#/tx/${facts.transfer.hash}`);
    await searchIn(facts.proof.digest);
    assert.equal(await fragment(tab), `#/proofs/${facts.proof.digest}`);
    await searchIn(addr);
    assert.equal(await fragment(tab), `#/address/${addr}`);
    await nextView(() => tab.locator('#details-body .pager a.older').first().click(), tab);
    assert.equal(await fragment(tab), `#/address/${addr}?offset=100`);
    let view = await nextView(() => tab.locator('#details-body table.history tbody a').first().click(), tab);
    assert.equal(await fragment(tab), `#/tx/${view.grid.Hash.text}`);
    await searchIn('  ');
    assert.equal(await fragment(tab), '#/search/');

    // Back through every view, then forward again.
    const back = [
      [`#/tx/${view.grid.Hash.text}`, 'Transaction'],
      [`#/address/${addr}?offset=100`, 'Address'],
      [`#/address/${addr}`, 'Address'],
      [`#/proofs/${facts.proof.digest}`, 'Proofs'],
      [`#/tx/${facts.transfer.hash}`, 'Transaction'],
      ['#/block/1', 'Block #1'],
    ];
    for (const [address, title] of back) {
      view = await nextView(() => tab.goBack(), tab);
      assert.equal(await fragment(tab), address);
      assert.equal(view.title, title, address);
    }
    assert.ok((await readView(tab)).text.includes('Block Transactions'));
    const rows = () => tab.$$eval('#details-body table.history tbody tr', (trs) => trs.length);
    view = await nextView(() => tab.goForward(), tab);
    assert.equal(view.grid.Hash.text, facts.transfer.hash);
    view = await nextView(() => tab.goForward(), tab);
    view = await nextView(() => tab.goForward(), tab);
    assert.equal(await fragment(tab), `#/address/${addr}`);
    assert.equal(await rows(), facts.crowd.rows % 100);
    view = await nextView(() => tab.goForward(), tab);
    assert.equal(await rows(), 100);
    assert.match(view.text, /Rows 101 to 200/);
    // Back to where the tab started: no view.
    await tab.goto(pageUrl);
    await searchIn('2');
    await tab.goBack();
    await tab.waitForFunction(() => document.getElementById('details').hidden);
    assert.equal(await fragment(tab), '');
    await tab.close();
  });

  test('a copy button copies the full value and reads Copied for a second', async () => {
    const view = await search('1');
    const button = page.locator('#details-body dl.grid dd').nth(1).locator('button.copy');
    const handle = await button.elementHandle();
    await button.click();
    await page.waitForFunction((b) => b.textContent === 'Copied', handle, {timeout: 3000});
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), view.grid.Hash.text);
    await page.waitForFunction((b) => b.textContent === 'Copy', handle, {timeout: 3000});
  });

  test('the layout holds at 1600, 700 and 375 pixels', async () => {
    const layout = () => page.evaluate(() => ({
      columns: getComputedStyle(document.querySelector('.cards')).gridTemplateColumns.split(' ').length,
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      searchRight: document.getElementById('search-button').getBoundingClientRect().right,
      width: window.innerWidth,
    }));
    await page.setViewportSize({width: 1600, height: 1000});
    await search(facts.miner);
    let l = await layout();
    assert.equal(l.columns, 4);
    assert.ok(l.overflow <= 0, `page wider than the window by ${l.overflow}px`);
    await shot('explorer-1600-address');

    await page.setViewportSize({width: 700, height: 1000});
    assert.equal((await layout()).columns, 2);

    await page.setViewportSize({width: 375, height: 812});
    l = await layout();
    assert.equal(l.columns, 1);
    assert.ok(l.overflow <= 0, `page wider than the window by ${l.overflow}px`);
    assert.ok(l.searchRight <= l.width, 'the search button is cut off');
    await shot('explorer-375-address');
    await search('1');
    assert.ok((await layout()).overflow <= 0);
    await shot('explorer-375-block');
    // The header bar stays on top when scrolling.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForFunction(() => document.querySelector('.topbar').getBoundingClientRect().top === 0);
    await page.setViewportSize({width: 1600, height: 1000});
    await shot('explorer-1600');
  });

  test('while the node catches up from a slow peer a progress bar shows how far it is', async () => {
    const {base: syncBase, relay, best} = facts.sync;
    const tab = await newTab(syncBase);
    const bar = () => tab.evaluate(() => {
      const textOf = (id) => document.getElementById(id).textContent;
      return {
        hidden: document.getElementById('sync').hidden,
        title: document.querySelector('#sync h2').textContent,
        percent: textOf('sync-percent'),
        fill: parseFloat(document.getElementById('sync-fill').style.width),
        value: document.getElementById('sync-bar').getAttribute('aria-valuenow'),
        height: textOf('sync-height'),
        rate: textOf('sync-rate'),
        eta: textOf('sync-eta'),
      };
    });
    // The next /sync answer the page gets that `wanted` accepts, once the page shows it or a later
    // one (each new block's event brings a fresh answer, so the page may have moved on already).
    const nextAnswer = async (wanted) => {
      const deadline = Date.now() + 40000;
      for (;;) {
        const res = await tab.waitForResponse((r) => new URL(r.url()).pathname === '/sync',
                                              {timeout: Math.max(1, deadline - Date.now())});
        if (res.status() !== 200) continue;
        const answer = await res.json();
        if (!wanted(answer)) continue;
        await tab.waitForFunction((a) => {
          const box = document.getElementById('sync');
          if (!a.syncing) return box.hidden;
          const text = document.getElementById('sync-height').textContent;
          const shown = /^Block (\d+) of (\d+)$/.exec(text);
          return !box.hidden && shown !== null && Number(shown[2]) === a.best_peer_height &&
              Number(shown[1]) >= a.height;
        }, answer, {timeout: 5000});
        return answer;
      }
    };

    // The relay holds every block: the node knows how far behind it is, and is not moving.
    const held = nextAnswer((a) => a.syncing);
    await tab.goto(`${syncBase}/explorer/`);
    const still = await held;
    assert.deepEqual(still, {best_peer_height: best, blocks_per_second: 0, eta_seconds: null,
      height: 0, progress: 0, syncing: true});
    assert.deepEqual(await bar(), {hidden: false, title: 'Catching up with peers', percent: '0.0%',
      fill: 0, value: '0.0', height: `Block 0 of ${best}`, rate: '0.0 blocks/s',
      eta: 'time left unknown'});

    // An older node has no /sync: the bar goes, silently, and comes back with the answers.
    await tab.route('**/sync', (route) => route.fulfill(
        {status: 404, contentType: 'text/plain; charset=utf-8', body: '404 page not found\n'}));
    await tab.waitForFunction(() => document.getElementById('sync').hidden, null, {timeout: 15000});
    assert.equal(await tab.locator('#status-text').textContent(), 'Node online');
    await tab.unroute('**/sync');
    await nextAnswer((a) => a.syncing);

    // Released, the blocks come one by one: the bar follows the node's figures. Each new block's
    // event brings a fresh /sync answer, so by the time the bar is read the page may show a later
    // answer than the one waited for: the bar must show one of the answers the page got.
    const answers = [];
    tab.on('response', async (r) => {
      if (new URL(r.url()).pathname !== '/sync' || r.status() !== 200) return;
      try {
        answers.push(await r.json());
      } catch {}  // a page gone meanwhile
    });
    assert.equal((await fetch(`${relay}/release`, {method: 'POST'})).status, 200);
    const moving = await nextAnswer((a) => a.syncing && a.height > 0 && a.blocks_per_second > 0 &&
        a.eta_seconds !== null);
    const barOf = (a) => {
      const percent = Math.floor(a.progress * 1000 + 1e-9) / 10;
      const left = Math.ceil(a.eta_seconds);
      return {hidden: false, title: 'Catching up with peers',
        percent: `${percent.toFixed(1)}%`, fill: percent, value: percent.toFixed(1),
        height: `Block ${a.height} of ${best}`,
        rate: `${a.blocks_per_second.toFixed(1)} blocks/s`,
        eta: `about ${left < 60 ? `${left}s` : `${Math.floor(left / 60)}m ${left % 60}s`} left`};
    };
    const percent = Math.floor(moving.progress * 1000 + 1e-9) / 10;
    assert.ok(percent > 0 && percent < 100, String(percent));
    const shown = await bar();
    // The page shows only answers it got, and every one reaches `answers`, but a little after the
    // page may have drawn it (its body is read on its own): wait for it there.
    let match;
    for (const until = Date.now() + 5000; ; await new Promise((r) => setTimeout(r, 50))) {
      const candidates = [moving, ...answers].filter((a) => a.syncing && a.eta_seconds !== null);
      match = candidates.reverse().find((a) => barOf(a).height === shown.height &&
          barOf(a).rate === shown.rate && barOf(a).eta === shown.eta);
      if (match || Date.now() > until) break;
    }
    assert.deepEqual(shown, barOf(match ?? moving));
    await tab.evaluate(() => window.scrollTo(0, 0));
    await tab.screenshot({path: path.join(artifacts, 'explorer-1600-sync.png')});

    // In step: the bar is gone.
    const done = await nextAnswer((a) => !a.syncing);
    assert.deepEqual([done.height, done.best_peer_height, done.progress], [best, best, 1]);
    assert.equal((await bar()).hidden, true);
    await tab.close();
  });

  test('pending transactions list the pool, oldest first, each linked to its view', async () => {
    const pool = await nodeJson('/mempool');
    await page.waitForFunction((n) => document.getElementById('pool-meta').textContent === `${n} waiting`,
                               pool.count);
    const rows = await page.$$eval('#pool-body tr', (trs) => trs.map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.title || td.textContent)));
    assert.deepEqual(rows.map((r) => r[0]), pool.txs.map((t) => t.hash));
    assert.equal(rows[0][1], pool.txs[0].from);
    assert.equal(rows[0][2], pool.txs[0].to);
    const view = await nextView(() => page.click('#pool-body tr:first-child td:first-child a'));
    assert.equal(view.title, 'Transaction');
    assert.ok(view.text.includes(pool.txs[0].hash));
  });

  test('charts draw the time between blocks, the target bits and the transactions per block', async () => {
    const points = () => page.evaluate(() => Object.fromEntries(
        ['chart-interval', 'chart-bits', 'chart-txs'].map((id) => {
          const line = document.querySelector(`#${id} polyline`);
          return [id, line ? line.getAttribute('points').split(' ').length : 0];
        })));
    const chart = await nodeJson('/chart?blocks=100');
    const n = chart.height.length;
    // The gap from the genesis block (fixed long before the network ran) is left out of the
    // intervals, so that it does not flatten the real ones: their largest is the chart's top.
    const gaps = chart.time.map((t, i) => (i > 0 && chart.height[i] > 1 ? t - chart.time[i - 1] : null))
        .filter((g) => g !== null);
    const intervals = gaps.length;
    await page.waitForFunction(() => document.querySelector('#chart-bits polyline') !== null);
    assert.deepEqual(await points(), {'chart-interval': intervals, 'chart-bits': n, 'chart-txs': n});
    // The scale's top label (the second text: low, then high) is the largest real gap (one more
    // when all gaps are equal), never the genesis gap of millions of seconds.
    const intervalLabels = await page.$$eval('#chart-interval text', (ts) => ts.map((t) => t.textContent));
    const top = Number(intervalLabels[1].replace(/[^0-9.-]/g, ''));
    assert.ok(top <= Math.max(...gaps) + 1, intervalLabels.join(' '));
    // The busiest block is the top of the transactions chart: its label is the most.
    const labels = await page.$$eval('#chart-txs text', (ts) => ts.map((t) => t.textContent));
    assert.ok(labels.includes(await localNumber(Math.max(...chart.txs))), labels.join(' '));
    // A wider window asks for more blocks (the chain holds fewer than 250: the same ones).
    await page.selectOption('#chart-window', '250');
    await page.waitForFunction(() => document.querySelector('#chart-bits polyline') !== null);
    assert.deepEqual(await points(), {'chart-interval': intervals, 'chart-bits': n, 'chart-txs': n});
    await shot('explorer-charts');
  });

  test('a new block shows at once in the cards, the blocks and the charts, from the event stream', async () => {
    const tab = await newTab();
    // The clock is the browser context's: every page's timers stop with it until it resumes.
    await tab.clock.install();
    await tab.goto(pageUrl);
    await tab.waitForFunction(() => document.getElementById('status-pill').classList.contains('live') &&
        document.getElementById('stat-height').textContent !== '--', null, {polling: 100});
    // From here no timer of the page runs: only events can bring news.
    await tab.clock.pauseAt(new Date(Date.now() + 1000));
    try {
      const until = async (cond) => {
        for (let i = 0; i < 200; i++) {
          if (await cond()) return true;
          await new Promise((r) => setTimeout(r, 50));
        }
        return false;
      };
      const chartPoints = () => tab.evaluate(
          () => document.querySelector('#chart-bits polyline').getAttribute('points').split(' ').length);
      const before = await chartPoints();
      const mined = await (await fetch(`${base}/mine`, {method: 'POST'})).json();
      const shown = await localNumber(mined.height);
      assert.ok(await until(async () => (await tab.locator('#stat-height').textContent()) === shown));
      assert.ok(await until(async () => (await chartPoints()) === Math.min(before + 1, 100)));
      assert.ok(await until(async () =>
        (await tab.locator('#blocks-body tr:first-child td:first-child').textContent()) === shown));
      // The block took the pool's transactions: the pool view says so.
      const pool = await nodeJson('/mempool');
      assert.equal(await tab.locator('#pool-meta').textContent(), `${pool.count} waiting`);
    } finally {
      await tab.clock.resume();
      await tab.close();
    }
  });

  test('where the event stream is refused the page polls as before', async () => {
    const tab = await newTab();
    await tab.route('**/events', (route) => route.fulfill(
        {status: 503, contentType: 'text/plain', body: 'too many event streams\n'}));
    await tab.goto(pageUrl);
    // A tab in the background draws no frames: its conditions are polled on a timer.
    await tab.waitForFunction(() => document.getElementById('stat-height').textContent !== '--',
                              null, {polling: 100});
    assert.equal(await tab.locator('#status-text').textContent(), 'Node online');
    const mined = await (await fetch(`${base}/mine`, {method: 'POST'})).json();
    const shown = await localNumber(mined.height);
    await tab.waitForFunction((h) => document.getElementById('stat-height').textContent === h, shown,
                              {polling: 100, timeout: 15000});
    assert.equal(await tab.locator('#status-pill').getAttribute('class'), 'pill');
    await tab.close();
  });

  // Drops files on the page as a person drags them from a file manager: [{name, bytes}].
  async function dropFiles(p, files) {
    const list = files.map((f) => ({name: f.name, data: Buffer.from(f.bytes).toString('base64')}));
    const transfer = await p.evaluateHandle((items) => {
      const dt = new DataTransfer();
      for (const f of items) {
        dt.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name));
      }
      return dt;
    }, list);
    await p.dispatchEvent('#drop-zone', 'drop', {dataTransfer: transfer});
  }

  test('a file dropped on the page finds its proofs', async () => {
    const view = await nextView(() => dropFiles(page, [{name: 'worth.txt', bytes: Buffer.from('a file worth proving')}]));
    assert.equal(view.title, 'Proofs');
    assert.equal(view.grid.Digest.text, facts.proof.digest);
    assert.match(view.text, new RegExp(facts.proof.hash));
    assert.equal(await fragment(), `#/proofs/${facts.proof.digest}`);

    const none = await nextView(() => dropFiles(page, [{name: 'unknown.txt', bytes: Buffer.from('never proved')}]));
    assert.equal(none.grid.File.text, 'unknown.txt');
    assert.match(none.text, /No proof of unknown\.txt is known to this node\./);
    const alone = await nextView(() => dropFiles(page, [{name: 'x.receipt', bytes: Buffer.from('{}')}]));
    assert.equal(alone.error, 'Drop the receipt together with the file it is for.');
  });

  test('a file dropped with its single-file receipt is checked in the browser', async () => {
    const receipt = Buffer.from(JSON.stringify(await nodeJson(`/proof?tx=${facts.proof.hash}`)));
    const view = await nextView(() => dropFiles(page, [
      {name: 'worth.txt', bytes: Buffer.from('a file worth proving')},
      {name: `${facts.proof.hash}.receipt.json`, bytes: receipt}]));
    const block = await nodeJson(`/block?height=${facts.transfer.height}`);
    assert.equal(view.title, 'Receipt Check');
    assert.equal(view.meta, 'Verified');
    assert.equal(view.grid.Receipt.text, 'single-file receipt');
    assert.equal(view.grid['Block Height'].text, String(facts.transfer.height));
    assert.equal(view.grid['Block Hash'].text, b64ToHex(block.Hash));
    assert.equal(view.grid['Block Time'].text, await localTime(block.TimeUTC));
    assert.equal(view.grid.Transaction.text, facts.proof.hash);
    assert.equal(view.grid.Signature.text, 'checked');
    assert.equal(view.grid["On This Node's Chain"].text, 'yes');
    const changed = await nextView(() => dropFiles(page, [
      {name: 'worth.txt', bytes: Buffer.from('a file worth proving!')},
      {name: 'worth.txt.receipt', bytes: receipt}]));
    assert.equal(changed.meta, 'Not verified');
    assert.match(changed.text, /Not verified: file does not match Norv proof/);
  });

  test('a stamped file dropped with its receipt shows its block and time, or why it fails', async () => {
    const st = facts.stamp;
    const tab = await newTab(st.base);
    await tab.goto(`${st.base}/explorer/`);
    const read = (name) => fs.readFileSync(path.join(st.dir, name));
    const receiptOf = (name) => JSON.parse(read(`${name}.receipt`));
    const drop = (file, bytes, receipt) => nextView(() => dropFiles(tab, [
      {name: file, bytes}, {name: `${file}.receipt`, bytes: Buffer.from(JSON.stringify(receipt))}]), tab);

    const view = await drop('b.txt', read('b.txt'), receiptOf('b.txt'));
    assert.equal(view.meta, 'Verified');
    const when = await tab.evaluate((v) => new Date(v * 1000).toLocaleString(), st.block.TimeUTC);
    assert.match(view.text, new RegExp(`Verified: b\\.txt is in block 2 of ${when.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    assert.equal(view.grid.Receipt.text, 'stamp receipt, file 2 of 3');
    assert.equal(view.grid['Stamped As'].text, 'set/b.txt');
    assert.equal(view.grid['Block Height'].text, '2');
    assert.equal(view.grid['Block Hash'].text, b64ToHex(st.block.Hash));
    assert.equal(view.grid['Block Time'].text, when);
    assert.equal(view.grid["On This Node's Chain"].text, 'yes');
    await tab.screenshot({path: path.join(artifacts, 'explorer-1600-stamp-receipt-check.png'), fullPage: true});

    const flipStep = (r) => {
      const step = Buffer.from(r.stamp.path[0], 'base64');
      step[3] ^= 1;
      r.stamp.path[0] = step.toString('base64');
      return r;
    };
    const cases = [
      ['a.txt', read('a.txt'), receiptOf('b.txt'), 'receipt is for another file: set/b.txt'],
      ['b.txt', Buffer.from('bravo!'), receiptOf('b.txt'), 'file has changed since it was stamped'],
      ['b.txt', read('b.txt'), flipStep(receiptOf('b.txt')), 'stamp path does not lead to the stamped root'],
      ['b.txt', read('b.txt'), {...receiptOf('b.txt'), tx: (await nodeJson(`/proof?tx=${facts.proof.hash}`)).tx},
        "stamped root is not the transaction's proof hash"],
      ['b.txt', read('b.txt'), (() => {
        const r = receiptOf('b.txt');
        r.block.TimeUTC += 1;
        return r;
      })(), 'block header does not hash to the block hash'],
    ];
    for (const [file, bytes, receipt, reason] of cases) {
      const failed = await drop(file, bytes, receipt);
      assert.equal(failed.meta, 'Not verified', reason);
      assert.equal(failed.error, `Not verified: ${reason}`);
    }
    await tab.close();
  });

  test('the page loaded nothing from elsewhere and threw nothing', () => {
    assert.deepEqual(foreignRequests, []);
    assert.deepEqual(pageErrors, []);
  });

  test('a stopped node shows the connection error and keeps the last statistics', async () => {
    const height = await text('#stat-height');
    process.kill(facts.pid, 'SIGKILL');
    await page.waitForFunction(
        () => document.getElementById('status-text').textContent === 'Explorer connection error',
        null, {timeout: 15000});
    // The stream's end and the failed refresh that follows it come a moment apart: the rows are
    // read once the error row stands, styled.
    const rows = await (await page.waitForFunction(() => {
      const tds = [...document.querySelectorAll('#blocks-body td')];
      const got = tds.map((td) => ({
        text: td.textContent, color: getComputedStyle(td).color, span: td.colSpan}));
      return got.length > 0 && got.every((r) => r.color === 'rgb(248, 113, 113)') ? got : null;
    }, null, {timeout: 15000})).jsonValue();
    assert.deepEqual(rows, [{text: 'Unable to load explorer data.', color: 'rgb(248, 113, 113)', span: 6}]);
    assert.equal(await text('#stat-height'), height);
    assert.equal(await text('#stat-protocol'), 'norv');

    const view = await search('anything');
    assert.equal(view.error, 'No block, transaction, or address result found for this search.');
    await shot('explorer-offline');
  });
});
