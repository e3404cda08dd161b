#!/usr/bin/env node
// Reads a COPC file with another COPC reader (npm `copc`, with laz-perf under it, run as a black
// box) and checks it against a LAS file of the records it should hold: every node of the
// hierarchy decodes, every point lies in its node's cube, and the nodes together hold exactly the
// LAS file's records, in any order. Prints one line: OK and the counts, or what is wrong.
//
// Run by hand, never in CI, after installing the reader in a scratch folder:
//   (mkdir -p /tmp/copcjs && cd /tmp/copcjs && npm install copc)
//   build/voxel-demo --load a.laz --load b.laz --write ab.copc.laz
//   build/voxel-demo --load a.laz --load b.laz --write ab.las
//   NODE_PATH=/tmp/copcjs/node_modules node tools/copc-reference-check.js ab.copc.laz ab.las
'use strict';

const fs = require('fs');
const { Copc } = require('copc');

// 32-bit FNV-1a of one record; the records' multiset is then the sorted list of these with
// their counts.
function fnv(bytes, start, length) {
    let h = 0x811c9dc5;
    for (let i = start; i < start + length; ++i) {
        h ^= bytes[i];
        h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h;
}

function counts(hashes) {
    const m = new Map();
    for (const h of hashes) {
        m.set(h, (m.get(h) || 0) + 1);
    }
    return m;
}

function lasRecords(path) {
    const b = fs.readFileSync(path);
    const offset = b.readUInt32LE(96);
    const length = b.readUInt16LE(105);
    let count = b.readUInt32LE(107);
    if (b[25] >= 4 && count === 0) {
        count = Number(b.readBigUInt64LE(247));
    }
    const hashes = [];
    for (let i = 0; i < count; ++i) {
        hashes.push(fnv(b, offset + i * length, length));
    }
    return hashes;
}

async function main() {
    const [copcPath, lasPath] = process.argv.slice(2);
    if (!copcPath || !lasPath) {
        console.error('usage: copc-reference-check.js FILE.copc.laz FILE.las');
        process.exit(2);
    }
    const copc = await Copc.create(copcPath);
    const { nodes } = await Copc.loadHierarchyPage(copcPath, copc.info.rootHierarchyPage);
    const { header, info } = copc;
    const length = header.pointDataRecordLength;
    const hashes = [];
    let outside = 0;
    for (const [key, node] of Object.entries(nodes)) {
        if (!node || node.pointCount === 0) {
            continue;
        }
        const [d, x, y, z] = key.split('-').map(Number);
        const size = (info.cube[3] - info.cube[0]) / 2 ** d;
        const lo = [info.cube[0] + x * size, info.cube[1] + y * size, info.cube[2] + z * size];
        const buffer = await Copc.loadPointDataBuffer(copcPath, header, node);
        const view = Buffer.from(buffer.buffer, buffer.byteOffset, buffer.byteLength);
        for (let i = 0; i < node.pointCount; ++i) {
            hashes.push(fnv(view, i * length, length));
            for (let k = 0; k < 3; ++k) {
                const v = view.readInt32LE(i * length + 4 * k) * header.scale[k] + header.offset[k];
                if (v < lo[k] - 1e-9 * size || v > lo[k] + size * (1 + 1e-9)) {
                    ++outside;
                }
            }
        }
    }
    const want = counts(lasRecords(lasPath));
    const got = counts(hashes);
    let differ = want.size !== got.size;
    for (const [h, n] of want) {
        differ = differ || got.get(h) !== n;
    }
    const nodeCount = Object.values(nodes).filter((n) => n && n.pointCount > 0).length;
    if (differ || outside > 0) {
        console.log(`WRONG: ${hashes.length} points in ${nodeCount} nodes, ` +
                    `${outside} coordinates outside their node; records ${differ ? 'differ' : 'agree'}`);
        process.exit(1);
    }
    console.log(`OK: ${hashes.length} points in ${nodeCount} nodes, every point in its node, ` +
                `the records those of ${lasPath}`);
}

main().catch((e) => {
    console.error(String(e));
    process.exit(1);
});
