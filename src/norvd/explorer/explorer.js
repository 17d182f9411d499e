// Norv Explorer: reads the node's query endpoints from the same origin and shows live
// statistics (updated at once from the node's event stream, /events, where it has one), a progress
// bar while the node catches up with its peers, the pending transactions, charts of the newest
// blocks (drawn here as SVG), the recent blocks and
// search results for blocks, transactions, file digests (their
// proofs) and addresses; a confirmed proof's view links its receipt for download. A file dropped
// on the page is hashed here and its proofs looked up; a file dropped with its receipt (of one
// proof or of a stamp of many files) is checked here, without trusting the node. An address with
// more than PAGE_ROWS rows is shown one page at a time, the newest page first.
//
// Every view has an address in the URL's fragment, which opens it directly, survives a reload
// and moves with the browser's back and forward buttons: #/block/HEIGHT, #/tx/HASH,
// #/address/ADDR (#/address/ADDR?offset=N for the page from row N of a long history),
// #/proofs/DIGEST, and #/search/TEXT for a search that found nothing.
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

  // ---- Transaction hashes of a block ----
  // The block record carries its transactions but not their hashes. They are the SHA-256 of each
  // transaction's signing bytes; the page computes them and keeps them only when they give the
  // block's Merkle root, so a link never leads to a transaction the block does not hold.

  const SHA256_K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);

  // SHA-256 (FIPS 180-4), fed in pieces so that a dropped file of any size is hashed in bounded
  // memory. Written out because the browser's own digest takes the whole input at once and is
  // offered only to pages from https or this machine.
  class Sha256 {
    constructor() {
      this.state = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f,
        0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
      this.w = new Uint32Array(64);
      this.block = new Uint8Array(64);
      this.blockView = new DataView(this.block.buffer);
      this.used = 0;  // bytes waiting in this.block
      this.length = 0;  // bytes taken in all
    }

    compress(view, at) {
      const rotr = (x, n) => (x >>> n) | (x << (32 - n));
      const w = this.w;
      for (let i = 0; i < 16; i++) w[i] = view.getUint32(at + 4 * i);
      for (let i = 16; i < 64; i++) {
        const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
        const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
      }
      const state = this.state;
      let [a, b, c, d, e, f, g, h] = state;
      for (let i = 0; i < 64; i++) {
        const t1 = (h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    SHA256_K[i] + w[i]) | 0;
        const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        h = g;
        g = f;
        f = e;
        e = (d + t1) | 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) | 0;
      }
      state[0] += a;
      state[1] += b;
      state[2] += c;
      state[3] += d;
      state[4] += e;
      state[5] += f;
      state[6] += g;
      state[7] += h;
    }

    update(bytes) {
      this.length += bytes.length;
      let at = 0;
      if (this.used > 0) {
        const take = Math.min(64 - this.used, bytes.length);
        this.block.set(bytes.subarray(0, take), this.used);
        this.used += take;
        at = take;
        if (this.used < 64) return this;
        this.compress(this.blockView, 0);
        this.used = 0;
      }
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      for (; at + 64 <= bytes.length; at += 64) this.compress(view, at);
      this.block.set(bytes.subarray(at), 0);
      this.used = bytes.length - at;
      return this;
    }

    digest() {
      const length = this.length;
      const tail = new Uint8Array((this.used < 56 ? 64 : 128) - this.used);
      tail[0] = 0x80;
      const view = new DataView(tail.buffer);
      view.setUint32(tail.length - 8, Math.floor(length / 0x20000000));
      view.setUint32(tail.length - 4, (length * 8) >>> 0);
      this.update(tail);
      const out = new Uint8Array(32);
      const outView = new DataView(out.buffer);
      for (let i = 0; i < 8; i++) outView.setUint32(4 * i, this.state[i]);
      return out;
    }
  }

  const sha256 = (bytes) => new Sha256().update(bytes).digest();

  const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

  // Strict padded Base64 as bytes; null for anything else.
  function b64Bytes(v) {
    if (typeof v !== 'string' || v.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(v)) return null;
    try {
      return Uint8Array.from(atob(v), (ch) => ch.charCodeAt(0));
    } catch {
      return null;
    }
  }

  // The signing bytes of a transaction in its JSON form; null when it has none (an unknown type
  // or a field of the wrong size or range).
  function signingBytes(tx) {
    const utf8 = new TextEncoder();
    const parts = [];
    const int = (size, v, signed) => {
      const part = new Uint8Array(size);
      const view = new DataView(part.buffer);
      const n = BigInt(absent(v) ? 0 : v);
      if (size === 1) view.setUint8(0, Number(BigInt.asUintN(8, n)));
      else if (size === 4) view.setUint32(0, Number(BigInt.asUintN(32, n)));
      else if (signed) view.setBigInt64(0, BigInt.asIntN(64, n));
      else view.setBigUint64(0, BigInt.asUintN(64, n));
      parts.push(part);
    };
    const text = (v) => {
      const bytes = utf8.encode(absent(v) ? '' : String(v));
      int(4, bytes.length);
      parts.push(bytes);
    };
    try {
      const type = Number(tx.Type);
      const pub = b64Bytes(tx.PubKey);
      if ((type !== 1 && type !== 2) || !pub || pub.length !== 32) return null;
      int(1, type);
      parts.push(pub);
      int(8, tx.Nonce);
      int(8, tx.Fee);
      int(8, tx.TimeUTC, true);
      if (type === 1) {
        text(tx.To);
        int(8, tx.Amount);
      } else {
        const proofHash = b64Bytes(tx.ProofHash);
        if (!proofHash || proofHash.length !== 32) return null;
        parts.push(proofHash);
        int(4, tx.ProofType);
        text(tx.Pointer);
      }
    } catch {
      return null;  // a number that is not a whole number
    }
    const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }

  // The Merkle root over leaf hashes: pairs hashed level by level, a last one without a partner
  // paired with itself; no leaves give the SHA-256 of nothing.
  function merkleRoot(leaves) {
    if (leaves.length === 0) return sha256(new Uint8Array(0));
    let level = leaves;
    while (level.length > 1) {
      const next = [];
      for (let i = 0; i < level.length; i += 2) {
        const pair = new Uint8Array(64);
        pair.set(level[i]);
        pair.set(level[i + 1] ?? level[i], 32);
        next.push(sha256(pair));
      }
      level = next;
    }
    return level[0];
  }

  // The hashes of a block's transactions as hexadecimal, in block order; null when they do not
  // give the block's Merkle root.
  function blockTxHashes(txs, merkleRootB64) {
    const leaves = [];
    for (const tx of txs) {
      const bytes = tx && typeof tx === 'object' ? signingBytes(tx) : null;
      if (!bytes) return null;
      leaves.push(sha256(bytes));
    }
    const root = b64Bytes(merkleRootB64);
    if (!root || toHex(merkleRoot(leaves)) !== toHex(root)) return null;
    return leaves.map(toHex);
  }

  // A sender's address: the first 20 bytes of the SHA-256 of its public key.
  function senderAddress(pubKeyB64) {
    const pub = b64Bytes(pubKeyB64);
    return pub && pub.length === 32 ? toHex(sha256(pub).slice(0, 20)) : null;
  }

  // ---- Receipts checked in the browser ----
  // The same checks, in the same order and with the same reasons, as `norvctl verify -receipt`.
  // A stamp's tree hashes a leaf as SHA-256(0x00 || digest) and an inner node as
  // SHA-256(0x01 || left || right); a node without a partner at the end of a level is carried up.

  const concatBytes = (...parts) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  };
  const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  const lastPart = (name) => String(name).replace(/\/+$/, '').split('/').pop();

  // The root a stamped digest leads to through its path; null when the path's length is not the
  // one a tree of `count` files gives the file at `index`.
  function stampRoot(digest, index, count, path) {
    if (!(index < count)) return null;
    let node = sha256(concatBytes(new Uint8Array([0]), digest));
    let used = 0;
    for (let width = count; width > 1; width = Math.ceil(width / 2), index = Math.floor(index / 2)) {
      const sibling = index % 2 === 0 ? index + 1 : index - 1;
      if (sibling >= width) continue;
      if (used === path.length) return null;
      const other = path[used++];
      node = sha256(index % 2 === 0 ? concatBytes(new Uint8Array([1]), node, other) :
                                      concatBytes(new Uint8Array([1]), other, node));
    }
    return used === path.length ? node : null;
  }

  // The header bytes a block's hash covers; null when a field has the wrong size.
  function headerBytes(b) {
    const miner = new TextEncoder().encode(absent(b.Miner) ? '' : String(b.Miner));
    const prev = absent(b.PrevHash) || b.PrevHash === '' ? new Uint8Array(32) : b64Bytes(b.PrevHash);
    const root = b64Bytes(b.MerkleRoot);
    if (!prev || prev.length !== 32 || !root || root.length !== 32 || miner.length > 65535) {
      return null;
    }
    const fixed = new Uint8Array(30);
    const view = new DataView(fixed.buffer);
    try {
      view.setBigUint64(0, BigInt.asUintN(64, BigInt(b.Height ?? 0)));
      view.setUint16(8, miner.length);
      view.setBigInt64(10, BigInt.asIntN(64, BigInt(b.TimeUTC ?? 0)));
      view.setUint32(18, Number(BigInt.asUintN(32, BigInt(b.TargetBits ?? 0))));
      view.setBigUint64(22, BigInt.asUintN(64, BigInt(b.Nonce ?? 0)));
    } catch {
      return null;
    }
    return concatBytes(fixed.subarray(0, 10), miner, prev, fixed.subarray(10), root);
  }

  function leadingZeroBits(hash) {
    let n = 0;
    for (const byte of hash) {
      if (byte === 0) {
        n += 8;
        continue;
      }
      return n + Math.clz32(byte) - 24;
    }
    return n;
  }

  // Hashes listed as Base64 (a stamp's) or hexadecimal (a block path's); null for anything else.
  function hashList(list, decode) {
    if (!Array.isArray(list)) return list === undefined || list === null ? [] : null;
    const out = list.map(decode);
    return out.every((h) => h && h.length === 32) ? out : null;
  }
  const hexBytes = (v) => (typeof v === 'string' && HASH_RE.test(v.toLowerCase()) ?
    Uint8Array.from(v.match(/../g), (x) => parseInt(x, 16)) : null);

  // Whether the transaction's signature verifies: true, false, or null where this browser offers
  // no Ed25519 (it is offered to pages from https or this machine only).
  async function signatureVerifies(tx, signing) {
    const pub = b64Bytes(tx.PubKey);
    const sig = b64Bytes(tx.Sig);
    if (!pub || pub.length !== 32 || !sig || sig.length !== 64) return false;
    if (!globalThis.crypto?.subtle) return null;
    try {
      const key = await crypto.subtle.importKey('raw', pub, {name: 'Ed25519'}, false, ['verify']);
      return await crypto.subtle.verify({name: 'Ed25519'}, key, sig, signing);
    } catch {
      return null;
    }
  }

  // Checks a receipt (parsed JSON) against a file's digest. Returns {kind, reason (null when it
  // holds), signature ('checked' or 'not checked'), stamp, tx, block}.
  async function checkReceipt(r, fileDigest, fileName) {
    const result = {kind: 'single-file', reason: null, signature: 'not checked'};
    const fail = (reason) => ({...result, reason});
    if (!r || typeof r !== 'object' || Array.isArray(r)) return fail('not a receipt');
    const tx = r.tx;
    const block = r.block;
    if (!tx || typeof tx !== 'object') return fail('receipt has no transaction');
    if (!block || typeof block !== 'object') return fail('receipt has no block');
    result.tx = tx;
    result.block = block;
    const proofHash = b64Bytes(tx.ProofHash) ?? new Uint8Array(0);
    if (!absent(r.stamp)) {
      const st = r.stamp;
      if (typeof st !== 'object' || Array.isArray(st)) return fail('receipt.stamp: want an object');
      const digest = b64Bytes(st.digest);
      const root = b64Bytes(st.root);
      const path = hashList(st.path, b64Bytes);
      const index = Number(st.index ?? 0);
      const count = Number(st.count ?? 0);
      if (!digest || digest.length !== 32) return fail('receipt.stamp.digest: want 32 bytes of Base64');
      if (!root || root.length !== 32) return fail('receipt.stamp.root: want 32 bytes of Base64');
      if (!path) return fail('receipt.stamp.path: want 32 bytes of Base64');
      if (!Number.isSafeInteger(count) || count <= 0) return fail('receipt.stamp has no files');
      result.kind = 'stamp';
      result.stamp = {name: String(st.name ?? ''), index, count, root: toHex(root)};
      if (!sameBytes(digest, fileDigest)) {
        return fail(lastPart(fileName) !== lastPart(st.name ?? '') ?
          `receipt is for another file: ${st.name}` : 'file has changed since it was stamped');
      }
      const reached = Number.isSafeInteger(index) ? stampRoot(digest, index, count, path) : null;
      if (!reached || !sameBytes(reached, root)) return fail('stamp path does not lead to the stamped root');
      if (!sameBytes(root, proofHash)) return fail("stamped root is not the transaction's proof hash");
    } else if (!sameBytes(fileDigest, proofHash)) {
      return fail('file does not match Norv proof');
    }
    if (Number(tx.Type) !== 2) return fail('transaction is not a Norv proof transaction');
    const signing = signingBytes(tx);
    if (!signing) return fail('transaction signature does not verify: bad transaction');
    const verified = await signatureVerifies(tx, signing);
    if (verified === false) return fail('transaction signature does not verify: bad signature');
    if (verified) result.signature = 'checked';
    const blockPath = hashList(r.path, hexBytes);
    let node = sha256(signing);
    let index = BigInt(r.index ?? 0);
    let leads = blockPath !== null && (blockPath.length >= 64 || (index >> BigInt(blockPath.length)) === 0n);
    for (const sibling of leads ? blockPath : []) {
      node = sha256((index & 1n) === 0n ? concatBytes(node, sibling) : concatBytes(sibling, node));
      index >>= 1n;
    }
    const merkleRootBytes = b64Bytes(block.MerkleRoot);
    if (!leads || !merkleRootBytes || !sameBytes(node, merkleRootBytes)) {
      return fail("Merkle path does not lead to the block's Merkle root");
    }
    const header = headerBytes(block);
    const hash = header ? sha256(header) : null;
    const claimed = b64Bytes(block.Hash);
    if (!hash || !claimed || !sameBytes(hash, claimed)) {
      return fail('block header does not hash to the block hash');
    }
    const bits = Number(block.TargetBits);
    if (!(bits >= 1 && bits <= 256) || leadingZeroBits(hash) < bits) {
      return fail('block hash does not meet its target bits');
    }
    return result;
  }

  // The SHA-256 of a dropped file, read a piece at a time.
  async function hashFile(file) {
    const sha = new Sha256();
    const PIECE = 4 << 20;
    for (let at = 0; at < file.size; at += PIECE) {
      sha.update(new Uint8Array(await file.slice(at, at + PIECE).arrayBuffer()));
    }
    return sha.digest();
  }

  // ---- Shareable addresses ----

  const routeTo = (kind, text, offset) =>
    `#/${kind}/${encodeURIComponent(text)}${offset === undefined ? '' : `?offset=${offset}`}`;

  // A fragment as {kind, text, offset}; null when it names no view.
  function parseRoute(hash) {
    const m = /^#\/(block|tx|address|proofs|search)\/([^?]*)(?:\?offset=([0-9]{1,15}))?$/.exec(hash);
    if (!m || (m[3] !== undefined && m[1] !== 'address')) return null;
    let text;
    try {
      text = decodeURIComponent(m[2]);
    } catch {
      return null;
    }
    if (text === '' && m[1] !== 'search') return null;
    return {kind: m[1], text, offset: m[3] === undefined ? undefined : Number(m[3])};
  }

  // How a view that is shown records its address: a new entry in the browser's history (a search
  // or a click) or in place of the current one (a view opened from its address).
  const PUSH = 'push';
  const REPLACE = 'replace';

  // The fragment of the view on show or on its way; a change of the fragment to anything else
  // (back, forward, an edited address) opens that view.
  let shownRoute = '';

  function settleRoute(route, nav) {
    shownRoute = route;
    if (new URL(route, location.href).hash === location.hash) return;
    if (nav === PUSH) history.pushState(null, '', route);
    else history.replaceState(null, '', route);
  }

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

  // A link whose address is the view it leads to (so it can be copied or opened in a new tab);
  // a plain click runs `action` in this page.
  function viewLink(text, route, action) {
    const a = el('a', '', text);
    a.href = route;
    a.addEventListener('click', (event) => {
      if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
      event.preventDefault();
      action();
    });
    return a;
  }

  // A block height that shows that block; `text` is shown in place of the height when given.
  const blockLink = (height, text) => viewLink(text ?? fmtNumber(height),
      routeTo('block', String(height)), () => showBlock(String(height), PUSH));

  // An address ('address') or transaction hash ('tx') that is put into the search field and
  // searched; `text` is shown in place of the value when given.
  const searchLink = (value, kind, text) => viewLink(text ?? value, routeTo(kind, value), () => {
    searchInput.value = value;
    search(PUSH);
  });

  // Detail values: each returns the nodes of one value cell.
  const plain = (text) => [el('span', 'value', textOrDash(text))];

  function copyable(text) {
    const s = textOrDash(text);
    return s === '--' ? plain(s) : [el('span', 'value', s), copyButton(s)];
  }

  function addressValue(addr) {
    const s = textOrDash(addr);
    return s === '--' ? plain(s) : [searchLink(s, 'address'), copyButton(s)];
  }

  // An address shortened as in the recent blocks, its full text the tooltip, for narrow columns.
  function shortAddressValue(addr) {
    const s = textOrDash(addr);
    if (s === '--') return plain(s);
    const link = searchLink(s, 'address', shortHash(s));
    link.title = s;
    return [link, copyButton(s)];
  }

  function txHashValue(hash) {
    const s = textOrDash(hash);
    return s === '--' ? plain(s) : [searchLink(s, 'tx'), copyButton(s)];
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

  // Only the newest search, link or address may fill the details section; answers to older ones
  // are dropped when they arrive late.
  let viewSeq = 0;
  const beginView = () => ++viewSeq;
  const isCurrent = (token) => token === viewSeq;

  function showDetails(title, meta, nodes) {
    $('details-title').textContent = title;
    $('details-meta').textContent = meta;
    $('details-body').replaceChildren(...nodes);
    const details = $('details');
    details.hidden = false;
    // The search row and the view below it, the row just under the sticky header: scrolling the
    // view itself to the top would put the row (and the view's heading) under the header.
    const form = $('search-form');
    const header = document.querySelector('.topbar');
    const below = header ? header.getBoundingClientRect().bottom : 0;
    const top = form.getBoundingClientRect().top;
    if (top < below || top > window.innerHeight / 2) {
      window.scrollTo({top: Math.max(0, window.scrollY + top - below - 8), behavior: 'smooth'});
    }
  }

  function showError(message) {
    showDetails('Search Result', '', [el('div', 'error-box', message)]);
  }

  function showBlockView(b) {
    const txs = Array.isArray(b.Txs) ? b.Txs : [];
    const nodes = [detailGrid([
      ['Height', heightValue(b.Height, false)],
      ['Hash', copyable(b64ToHex(b.Hash))],
      ['Previous Hash', copyable(b64ToHex(b.PrevHash))],
      ['Miner', addressValue(b.Miner)],
      ['Transactions', plain(fmtNumber(txs.length))],
      ['Target Bits', plain(fmtNumber(b.TargetBits))],
      ['Nonce', plain(fmtNumber(b.Nonce))],
      ['Time', plain(fmtTime(b.TimeUTC))],
      ['Merkle Root', copyable(b64ToHex(b.MerkleRoot))],
    ]), el('h3', 'subhead', 'Block Transactions')];
    if (txs.length === 0) {
      nodes.push(el('div', 'note-card', 'No transactions in this block.'));
    } else {
      const hashes = blockTxHashes(txs, b.MerkleRoot);
      const rows = txs.map((tx, i) => {
        const t = tx && typeof tx === 'object' ? tx : {};
        const transfer = Number(t.Type) === 1;
        return [
          cell(txHashValue(hashes ? hashes[i] : null), 'mono hash'),
          cell(plain(typeName(t.Type))),
          cell(shortAddressValue(senderAddress(t.PubKey)), 'mono'),
          cell(shortAddressValue(transfer ? t.To : null), 'mono'),
          cell(plain(transfer ? fmtAmount(t.Amount) : '--')),
          cell(plain(fmtAmount(t.Fee))),
        ];
      });
      nodes.push(table('history', ['Transaction', 'Type', 'From', 'To', 'Amount', 'Fee'], rows));
    }
    showDetails(`Block #${fmtNumber(b.Height)}`, 'Block details', nodes);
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
    const rows = (Array.isArray(p.proofs) ? p.proofs : []).map((r) => [
      cell(txHashValue(r.hash), 'mono hash'),
      cell(plain(r.status)),
      cell(heightValue(r.height, true)),
      cell(addressValue(r.sender), 'mono'),
      cell(plain(fmtTime(r.time))),
    ]);
    showDetails('Proofs', 'File digest', [
      detailGrid([
        ['Digest', copyable(p.digest)],
        ['Proofs', plain(fmtNumber(p.count))],
      ]),
      table('history', ['Transaction', 'Status', 'Block', 'Sender', 'Time'], rows),
    ]);
  }

  // A dropped file: its proofs on this node, or that there are none.
  async function showDroppedFile(file) {
    const token = beginView();
    const digest = toHex(await hashFile(file));
    let found = null;
    try {
      found = await getJson(`/proofs?digest=${digest}`);
    } catch {
      // shown below
    }
    if (!isCurrent(token)) return;
    if (found && Number(found.count) > 0) {
      showProofsView(found);
      settleRoute(routeTo('proofs', digest), PUSH);
    } else {
      showDetails('Proofs', 'File digest', [
        detailGrid([['File', plain(file.name)], ['Digest', copyable(digest)]]),
        el('div', 'note-card', `No proof of ${file.name} is known to this node.`),
      ]);
    }
  }

  // A dropped file with its receipt, checked here; with the node's word on the block beside it.
  async function showReceiptCheck(file, receiptFile) {
    const token = beginView();
    const digest = await hashFile(file);
    let receipt = null;
    let readError = null;
    try {
      receipt = parseJson(await receiptFile.text());
    } catch (e) {
      readError = `the receipt is not JSON: ${e.message}`;
    }
    const check = readError ? {kind: '--', reason: readError} : await checkReceipt(receipt, digest, file.name);
    const block = check.block ?? {};
    const blockHash = b64ToHex(block.Hash);
    let mainChain = '--';
    if (!check.reason) {
      try {
        const ours = await getJson(`/block?height=${encodeURIComponent(String(block.Height))}`);
        mainChain = b64ToHex(ours.Hash) === blockHash ? 'yes' :
          `no, this node has another block at height ${fmtNumber(block.Height)}`;
      } catch {
        mainChain = `no, this node's chain does not reach height ${fmtNumber(block.Height)}`;
      }
    }
    if (!isCurrent(token)) return;
    const verdict = el('div', check.reason ? 'error-box verdict' : 'note-card verdict',
                       check.reason ? `Not verified: ${check.reason}` :
                         `Verified: ${file.name} is in block ${fmtNumber(block.Height)} of ` +
                         fmtTime(block.TimeUTC));
    const rows = [
      ['Receipt', plain(check.kind === 'stamp' ?
        `stamp receipt, file ${fmtNumber(check.stamp.index + 1)} of ${fmtNumber(check.stamp.count)}` :
        check.kind === 'single-file' ? 'single-file receipt' : '--')],
      ['File', plain(file.name)],
      ['File SHA-256', copyable(toHex(digest))],
    ];
    if (check.stamp) rows.push(['Stamped As', plain(check.stamp.name)], ['Stamp Root', copyable(check.stamp.root)]);
    if (check.tx) {
      const txSigning = signingBytes(check.tx);
      rows.push(['Transaction', txHashValue(txSigning ? toHex(sha256(txSigning)) : null)]);
    }
    rows.push(['Block Height', heightValue(block.Height, false)],
              ['Block Hash', copyable(blockHash)],
              ['Block Time', plain(fmtTime(block.TimeUTC))]);
    if (!check.reason) {
      rows.push(['Signature', plain(check.signature)], ['On This Node\'s Chain', plain(mainChain)]);
    }
    shownRoute = '';
    if (location.hash) history.pushState(null, '', location.pathname + location.search);
    showDetails('Receipt Check', check.reason ? 'Not verified' : 'Verified', [verdict, detailGrid(rows)]);
  }

  // What was dropped (or chosen): one file finds its proofs; a file with its receipt is checked.
  function takeFiles(list) {
    const files = [...list];
    const isReceipt = (f) => /\.receipt(\.json)?$/i.test(f.name);
    const receipts = files.filter(isReceipt);
    const others = files.filter((f) => !isReceipt(f));
    if (files.length === 1 && others.length === 1) return showDroppedFile(others[0]);
    if (files.length === 2 && receipts.length >= 1) {
      const receiptFile = receipts[receipts.length - 1];
      const file = files.find((f) => f !== receiptFile);
      return showReceiptCheck(file, receiptFile);
    }
    beginView();
    showError(files.length === 1 ? 'Drop the receipt together with the file it is for.' :
      'Drop one file to find its proofs, or one file with its receipt to check it.');
    return undefined;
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

  // The newest blocks an address mined (GET /history?kind=mined); null when the node has no such
  // view.
  async function loadMined(addrText) {
    try {
      return await getJson(
          `/history?addr=${encodeURIComponent(addrText)}&kind=mined&limit=${PAGE_ROWS}`);
    } catch {
      return null;
    }
  }

  // The links between the pages of a long history, and which rows this page holds.
  function pager(addrText, page, rowCount) {
    const link = (text, offset, className) => {
      const a = viewLink(text, routeTo('address', addrText, offset),
                         () => showAddress(addrText, offset, PUSH));
      a.className = className;
      return a;
    };
    const bar = el('div', 'pager');
    bar.append(page.offset > 0 ? link('Older', Math.max(0, page.offset - PAGE_ROWS), 'older') :
                                 el('span', 'older'));
    bar.append(el('span', 'rows', rowCount === 0 ? `No rows from ${fmtNumber(page.offset + 1)}` :
        `Rows ${fmtNumber(page.offset + 1)} to ${fmtNumber(page.offset + rowCount)} of ` +
        fmtNumber(page.total)));
    bar.append(page.offset + PAGE_ROWS < page.total ?
        link('Newer', page.offset + PAGE_ROWS, 'newer') : el('span', 'newer'));
    return bar;
  }

  function showAddressView(a, page, addrText, mined) {
    const facts = [
      ['Address', copyable(a.addr)],
      ['Balance', plain(fmtAmount(a.balance))],
      ['Nonce', plain(fmtNumber(a.nonce))],
      ['Transactions', plain(fmtNumber(a.tx_count))],
    ];
    if (mined) facts.push(['Blocks mined', plain(fmtNumber(mined.mined_count))]);
    const nodes = [detailGrid(facts), el('h3', 'subhead', 'Transaction History')];
    const txs = Array.isArray(a.txs) ? a.txs : [];
    if (txs.length === 0 && !page) {
      nodes.push(el('div', 'note-card', 'No address transactions yet.'));
    } else {
      const rows = txs.map((t) => [
        cell(txHashValue(t.hash), 'mono hash'),
        cell(heightValue(t.block_height, false)),
        cell(plain(t.direction)),
        cell(plain(typeName(t.type))),
        cell(plain(fmtAmount(t.amount))),
        cell(plain(fmtAmount(t.fee))),
        cell(plain(fmtTime(t.time_utc))),
      ]);
      if (page) nodes.push(pager(addrText, page, txs.length));
      nodes.push(table('history',
                       ['Transaction', 'Block', 'Direction', 'Type', 'Amount', 'Fee', 'Time'], rows));
      if (page) nodes.push(pager(addrText, page, txs.length));
    }
    // Rewards are no transactions: the blocks mined show beside the table, so that the balance
    // adds up.
    const rewards = mined && Array.isArray(mined.entries) ? mined.entries : [];
    if (rewards.length > 0) {
      const count = Number(mined.mined_count);
      nodes.push(el('h3', 'subhead', count > rewards.length ?
          `Mined Blocks (newest ${fmtNumber(rewards.length)} of ${fmtNumber(count)})` :
          'Mined Blocks'));
      nodes.push(table('mined', ['Block', 'Reward', 'Of it fees', 'Time'], rewards.map((r) => [
        cell(heightValue(r.height, false)),
        cell(plain(fmtAmount(r.amount))),
        cell(plain(fmtAmount(r.fees))),
        cell(plain(fmtTime(r.time))),
      ])));
    }
    showDetails('Address', 'Address details', nodes);
  }

  // The views that open from their addresses. Each shows its view or its error and records its
  // address with `nav`.

  async function showBlock(heightText, nav) {
    const token = beginView();
    let block = null;
    try {
      block = await getJson(`/block?height=${encodeURIComponent(heightText)}`);
    } catch {
      // shown below
    }
    if (!isCurrent(token)) return;
    if (block) showBlockView(block);
    else showError(`Block ${heightText} was not found.`);
    settleRoute(routeTo('block', heightText), nav);
  }

  async function showTx(text, nav) {
    const token = beginView();
    let tx = null;
    try {
      tx = await getJson(`/tx?id=${encodeURIComponent(text)}`);
    } catch {
      // shown below
    }
    if (!isCurrent(token)) return;
    if (tx) showTxView(tx);
    else showError(`Transaction ${text} was not found.`);
    settleRoute(routeTo('tx', text), nav);
  }

  async function showProofs(text, nav) {
    const token = beginView();
    let found = null;
    try {
      found = await getJson(`/proofs?digest=${encodeURIComponent(text)}`);
    } catch {
      // shown below
    }
    if (!isCurrent(token)) return;
    if (found) showProofsView(found);
    else showError(`No proofs of ${text} were found.`);
    settleRoute(routeTo('proofs', text), nav);
  }

  async function showAddress(addrText, offset, nav) {
    const token = beginView();
    let found = null;
    try {
      found = await loadAddress(addrText, offset);
      if (found) found.mined = await loadMined(addrText);
    } catch {
      // shown below
    }
    if (!isCurrent(token)) return;
    if (found) showAddressView(found.account, found.page, addrText, found.mined);
    else showError(`Address ${addrText} was not found.`);
    settleRoute(routeTo('address', addrText, offset), nav);
  }

  async function search(nav) {
    const text = searchInput.value.trim();
    if (text === '') {
      beginView();
      showError('Enter a block height, transaction hash, or address.');
      settleRoute(routeTo('search', text), nav);
      return;
    }
    if (/^[0-9]+$/.test(text)) {
      showBlock(text, nav);
      return;
    }
    const token = beginView();
    try {
      const tx = await getJson(`/tx?id=${encodeURIComponent(text)}`);
      if (!isCurrent(token)) return;
      showTxView(tx);
      settleRoute(routeTo('tx', text), nav);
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
          settleRoute(routeTo('proofs', text), nav);
          return;
        }
      } catch {
        // No proofs view from this node: go on as an address.
      }
    }
    if (!isCurrent(token)) return;
    let found = null;
    try {
      found = await loadAddress(text);
      if (found) found.mined = await loadMined(text);
    } catch {
      // shown below
    }
    if (!isCurrent(token)) return;
    if (found) {
      showAddressView(found.account, found.page, text, found.mined);
      settleRoute(routeTo('address', text), nav);
    } else {
      showError('No block, transaction, or address result found for this search.');
      settleRoute(routeTo('search', text), nav);
    }
  }

  // Opens the view that the URL's fragment names; with none, the details section is hidden.
  function openRoute() {
    shownRoute = location.hash;
    const route = parseRoute(location.hash);
    if (!route) {
      beginView();
      $('details').hidden = true;
      return;
    }
    if (route.kind !== 'block') searchInput.value = route.text;
    switch (route.kind) {
      case 'block': showBlock(route.text, REPLACE); break;
      case 'tx': showTx(route.text, REPLACE); break;
      case 'proofs': showProofs(route.text, REPLACE); break;
      case 'address': showAddress(route.text, route.offset, REPLACE); break;
      default: search(REPLACE);
    }
  }

  // ---- Live statistics and recent blocks ----

  function setStatus(online) {
    $('status-pill').classList.toggle('error', !online);
    // The text names the node's state alone; whether the page follows it live shows on the dot
    // (its pulse, and its own label for assistive technology and on hover).
    $('status-text').textContent = online ? 'Node online' : 'Explorer connection error';
    const dot = $('status-pill').querySelector('.dot');
    const dotLabel = online && live ? 'Live updates' : 'Updates by polling';
    dot.setAttribute('title', dotLabel);
    dot.setAttribute('aria-label', dotLabel);
  }

  function messageRow(text, className) {
    const td = el('td', className, text);
    td.colSpan = 6;
    const tr = el('tr');
    tr.append(td);
    return tr;
  }

  // A short hash with the full text as its tooltip, as a link when `link` makes one of it.
  function hashCell(text, link) {
    const td = el('td', 'mono');
    const short = shortHash(text);
    td.append(short === '--' ? short : link(short));
    if (short !== '--') td.title = String(text);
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
      const hasHeight = !absent(b.height) && b.height !== '';
      tr.append(cell(heightValue(b.height, false)),
                hashCell(b.hash, (short) => (hasHeight ? blockLink(b.height, short) : short)),
                hashCell(b.miner, (short) => searchLink(String(b.miner), 'address', short)),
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

  // ---- Catching up with peers ----

  const percentFormat = new Intl.NumberFormat(undefined,
      {style: 'percent', minimumFractionDigits: 1, maximumFractionDigits: 1});
  const rateFormat = new Intl.NumberFormat(undefined,
      {minimumFractionDigits: 1, maximumFractionDigits: 1});

  // Seconds as "45s", "3m 20s" or "2h 5m", rounded up.
  function fmtDuration(seconds) {
    const s = Math.ceil(seconds);
    if (s < 60) return `${s}s`;
    if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
    return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  }

  // The node's /sync answer as a progress bar, shown only while the node is behind its peers. No
  // answer (a node without /sync answers 404, or it did not answer at all) hides it too.
  function showSync(report) {
    const box = $('sync');
    if (!report || report.syncing !== true) {
      box.hidden = true;
      return;
    }
    const progress = Math.min(1, Math.max(0, Number(report.progress) || 0));
    // Rounded down, so that 100% is shown only once the node is in step.
    const shown = Math.floor(progress * 1000 + 1e-9) / 1000;
    $('sync-percent').textContent = percentFormat.format(shown);
    $('sync-fill').style.width = `${(shown * 100).toFixed(1)}%`;
    $('sync-bar').setAttribute('aria-valuenow', (shown * 100).toFixed(1));
    $('sync-height').textContent =
        `Block ${fmtNumber(report.height)} of ${fmtNumber(report.best_peer_height)}`;
    const rate = Number(report.blocks_per_second);
    $('sync-rate').textContent = `${Number.isFinite(rate) ? rateFormat.format(rate) : '--'} blocks/s`;
    const eta = report.eta_seconds;
    $('sync-eta').textContent = typeof eta === 'number' && Number.isFinite(eta) && eta >= 0 ?
        `about ${fmtDuration(eta)} left` : 'time left unknown';
    box.hidden = false;
  }

  // ---- Pending transactions ----

  const POOL_ROWS = 25;

  // The node's /mempool as a table, the oldest first, at most POOL_ROWS rows.
  function showPool(pool) {
    const list = Array.isArray(pool.txs) ? pool.txs : [];
    const count = absent(pool.count) ? list.length : Number(pool.count);
    $('pool-meta').textContent = count > POOL_ROWS ?
        `${fmtNumber(count)} waiting, the oldest ${POOL_ROWS} shown` : `${fmtNumber(count)} waiting`;
    const rows = list.slice(0, POOL_ROWS).map((tx) => {
      const tr = el('tr');
      tr.append(hashCell(tx.hash, (short) => searchLink(String(tx.hash), 'tx', short)),
                hashCell(tx.from, (short) => searchLink(String(tx.from), 'address', short)),
                hashCell(tx.to, (short) => searchLink(String(tx.to), 'address', short)),
                cell(plain(Number(tx.type) === 2 ? 'proof' : fmtAmount(tx.amount))),
                cell(plain(fmtAmount(tx.fee))), cell(plain(fmtTime(tx.time_utc))));
      return tr;
    });
    $('pool-body').replaceChildren(
        ...(rows.length ? rows : [messageRow('No pending transactions.', 'empty')]));
  }

  // ---- Charts ----

  // The SVG namespace, as the HTML parser gave it to the charts' own elements.
  const SVG_NS = $('chart-bits').namespaceURI;
  const CHART_W = 300;
  const CHART_H = 120;
  const CHART_PAD = {left: 30, right: 6, top: 8, bottom: 16};
  let chartKey = '';  // the head and window the charts show

  function svgEl(tag, attrs, text) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // One line chart of `values` (numbers, one per block, oldest first) over heights `xs`.
  function drawChart(svg, xs, values) {
    const parts = [];
    const w = CHART_W - CHART_PAD.left - CHART_PAD.right;
    const h = CHART_H - CHART_PAD.top - CHART_PAD.bottom;
    if (values.length === 0) {
      parts.push(svgEl('text', {x: CHART_W / 2, y: CHART_H / 2, 'text-anchor': 'middle',
                                class: 'axis'}, 'No blocks yet'));
      svg.replaceChildren(...parts);
      return;
    }
    let lo = Math.min(...values);
    let hi = Math.max(...values);
    if (hi === lo) {
      lo = Math.max(0, lo - 1);
      hi += 1;
    }
    const x = (i) => CHART_PAD.left + (values.length === 1 ? w / 2 : (i * w) / (values.length - 1));
    const y = (v) => CHART_PAD.top + h - ((v - lo) * h) / (hi - lo);
    for (const v of [lo, hi]) {
      parts.push(svgEl('line', {x1: CHART_PAD.left, x2: CHART_W - CHART_PAD.right, y1: y(v),
                                y2: y(v), class: 'grid'}));
      parts.push(svgEl('text', {x: CHART_PAD.left - 3, y: y(v) + 3, 'text-anchor': 'end',
                                class: 'axis'}, fmtNumber(Math.round(v * 10) / 10)));
    }
    parts.push(svgEl('text', {x: CHART_PAD.left, y: CHART_H - 3, class: 'axis'}, fmtNumber(xs[0])));
    parts.push(svgEl('text', {x: CHART_W - CHART_PAD.right, y: CHART_H - 3, 'text-anchor': 'end',
                              class: 'axis'}, fmtNumber(xs[xs.length - 1])));
    const points = values.map((v, i) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(' ');
    parts.push(svgEl('polyline', {points, class: 'line'}));
    svg.replaceChildren(...parts);
  }

  // The three charts for the newest blocks (GET /chart), drawn again only when the head or the
  // window changed.
  async function refreshCharts(headHash) {
    const count = $('chart-window').value;
    const key = `${headHash}/${count}`;
    if (key === chartKey) return;
    const data = await getJson(`/chart?blocks=${count}`);
    const num = (list) => (Array.isArray(list) ? list.map(Number) : []);
    const heights = num(data.height);
    const times = num(data.time);
    // The time from each block's parent to it: one value fewer than blocks. The genesis block's
    // time is fixed long before the network ran, so the gap to block 1 says nothing of block
    // times and would flatten every real gap: it is left out.
    const gapHeights = [];
    const gaps = [];
    for (let i = 1; i < times.length; i++) {
      if (heights[i] <= 1) continue;
      gapHeights.push(heights[i]);
      gaps.push(times[i] - times[i - 1]);
    }
    drawChart($('chart-interval'), gapHeights, gaps);
    drawChart($('chart-bits'), heights, num(data.target_bits));
    drawChart($('chart-txs'), heights, num(data.txs));
    chartKey = key;
  }

  // ---- Keeping up to date ----

  // While the node's event stream (/events) is open, each new block, reorganisation and pending
  // transaction refreshes the page at once; the page polls every REFRESH_MS all the same (what
  // the stream does not tell: peers, catching up, a node gone), and that is all it does where the
  // node refuses the stream (or an older one has none). A refused stream is asked for again every
  // RECONNECT_MS.
  const RECONNECT_MS = 30000;
  let live = false;
  let pollTimer = null;
  let refreshing = false;
  let refreshAgain = false;

  function setLive(on) {
    live = on;
    $('status-pill').classList.toggle('live', on);
  }

  function connectEvents() {
    if (typeof EventSource !== 'function') return;
    const source = new EventSource('/events');
    source.addEventListener('open', () => {
      setLive(true);
      refreshNow();  // whatever happened while it was closed
    });
    source.addEventListener('error', () => {
      const was = live;
      setLive(false);
      if (was) refreshNow();  // the node may be gone: say so now
      // The browser reconnects by itself after a dropped stream; one refused outright (503, or
      // no such endpoint) is closed for good, and asked again a while later.
      if (source.readyState === EventSource.CLOSED) setTimeout(connectEvents, RECONNECT_MS);
    });
    for (const name of ['block', 'reorg', 'tx']) source.addEventListener(name, refreshNow);
  }

  // A refresh now; during one, another right after it.
  function refreshNow() {
    if (refreshing) {
      refreshAgain = true;
      return;
    }
    clearTimeout(pollTimer);
    refresh();
  }

  async function refresh() {
    refreshing = true;
    const started = Date.now();
    // Beside the statistics; their failures are not theirs.
    const sync = getJson('/sync').catch(() => null);
    const pool = getJson('/mempool').catch(() => null);
    try {
      const [network, stats, blocks] = await Promise.all(
          [getJson('/network'), getJson('/stats'), getJson('/blocks?limit=15')]);
      showLive(network, stats, blocks);
      if (live) setStatus(true);
      await refreshCharts(stats.head_hash).catch(() => {});
    } catch {
      showOffline();
    } finally {
      showSync(await sync);
      const pending = await pool;
      if (pending) showPool(pending);
      refreshing = false;
      if (refreshAgain) {
        refreshAgain = false;
        refreshNow();
      } else {
        // Every 5 s from the start of the last refresh, and never two at once.
        pollTimer = setTimeout(refresh, Math.max(0, REFRESH_MS - (Date.now() - started)));
      }
    }
  }

  $('chart-window').addEventListener('change', () => {
    refreshCharts(chartKey.split('/')[0]).catch(() => {});
  });

  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    search(PUSH);
  });
  // A file dropped anywhere on the page; the file field does the same for those who cannot drag.
  document.addEventListener('dragover', (event) => {
    if (!event.dataTransfer || ![...event.dataTransfer.types].includes('Files')) return;
    event.preventDefault();
    $('drop-zone').classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) $('drop-zone').classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    $('drop-zone').classList.remove('over');
    if (!event.dataTransfer || event.dataTransfer.files.length === 0) return;
    event.preventDefault();
    takeFiles(event.dataTransfer.files);
  });
  $('drop-input').addEventListener('change', (event) => {
    if (event.target.files.length > 0) takeFiles(event.target.files);
    event.target.value = '';
  });
  window.addEventListener('hashchange', () => {
    if (location.hash !== shownRoute) openRoute();
  });
  if (location.hash) openRoute();
  refresh();
  connectEvents();
})();
