// Renders the benchmark receipts with @point-of-sale/receipt-printer-encoder, the speed yardstick
// for our renderer, and prints the time per receipt as JSON.
// Usage: node npm_encoder_bench.mjs SCRATCH_DIR DATA_DIR
// SCRATCH_DIR is the throwaway folder the encoder was installed into (never the product).
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';

const [scratch, dataDir] = process.argv.slice(2);
const requireFromScratch = createRequire(join(scratch, 'package.json'));
const load = async (name) => {
    const module = await import(pathToFileURL(requireFromScratch.resolve(name)).href);
    return module.default ?? module;
};
const ReceiptPrinterEncoder = await load('@point-of-sale/receipt-printer-encoder');
const ImageData = await load('@canvas/image-data');

// The logo's pixels, read here once and outside the timed loop (our renderer decodes the PNG
// inside its loop). The bench PNG is 8-bit RGBA, not interlaced, filter 0 on every row.
function decodeBenchPng(dataUri) {
    const png = Buffer.from(dataUri.slice(dataUri.indexOf(',') + 1), 'base64');
    const width = png.readUInt32BE(16);
    const height = png.readUInt32BE(20);
    if (png[24] !== 8 || png[25] !== 6 || png[28] !== 0) {
        throw new Error('the bench logo must be 8-bit RGBA, not interlaced');
    }
    const chunks = [];
    for (let at = 8; at < png.length;) {
        const length = png.readUInt32BE(at);
        if (png.toString('latin1', at + 4, at + 8) === 'IDAT') {
            chunks.push(png.subarray(at + 8, at + 8 + length));
        }
        at += 12 + length;
    }
    const raw = inflateSync(Buffer.concat(chunks));
    const pixels = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) {
        if (raw[y * (width * 4 + 1)] !== 0) {
            throw new Error('the bench logo must use filter 0');
        }
        pixels.set(raw.subarray(y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1)), y * width * 4);
    }
    return new ImageData(pixels, width, height);
}

function render(receipt, logo) {
    const encoder = new ReceiptPrinterEncoder({ language: 'esc-pos', columns: 48, imageMode: 'raster', feedBeforeCut: 2 });
    encoder.initialize();
    if (logo) {
        encoder.align('center').image(logo, logo.width, logo.height, 'threshold', 128);
    } else {
        encoder.align('center').bold(true).size(2, 2).line(receipt.header).size(1, 1).bold(false);
    }
    encoder.align('center').line(receipt.subheader);
    encoder.align('left').rule();
    if (receipt.qr_data) {
        encoder.align('center').qrcode(receipt.qr_data, { model: 2, size: 8, errorlevel: 'm' }).newline();
    }
    encoder.align('left').rule();
    encoder.table(
        [
            { width: 7, align: 'left', overflow: 'wrap' },
            { width: 28, align: 'left', overflow: 'wrap' },
            { width: 11, align: 'right', overflow: 'wrap' },
        ],
        receipt.items.map((item) => [String(item.qty), item.name, String(item.price)]),
    );
    encoder.rule();
    encoder.table(
        [
            { width: 24, align: 'left', overflow: 'wrap' },
            { width: 24, align: 'right', overflow: 'wrap' },
        ],
        Object.entries(receipt.totals).map(([label, value]) => [label, (e) => e.bold(true).text(String(value)).bold(false)]),
    );
    encoder.rule();
    encoder.align('center').line(receipt.footer);
    encoder.cut();
    return encoder.encode();
}

function timePerReceipt(receipt, logo) {
    let bytes = 0;
    for (let i = 0; i < 50; i++) {
        bytes = render(receipt, logo).length;
    }
    let iterations = 0;
    const started = process.hrtime.bigint();
    const budget = 2_000_000_000n;
    while (process.hrtime.bigint() - started < budget) {
        render(receipt, logo);
        iterations++;
    }
    const elapsed = Number(process.hrtime.bigint() - started);
    return { microseconds: elapsed / iterations / 1000, iterations, bytes };
}

const reference = JSON.parse(readFileSync(join(dataDir, 'reference_receipt.json'), 'utf8'));
const text = JSON.parse(readFileSync(join(dataDir, 'text_receipt.json'), 'utf8'));
const logo = decodeBenchPng(reference.logo_data_uri);
console.log(JSON.stringify({
    node: process.version,
    reference: timePerReceipt(reference, logo),
    text: timePerReceipt(text, null),
}));
