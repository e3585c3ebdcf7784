// Makes the page from `redocly build-docs` self-contained: the script tag that
// loads Redoc from its CDN is replaced by the same bundle, taken from the
// pinned redoc package, so /docs works without any network beyond the API.
//   node inline-redoc.mjs page.html
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

// The redoc that the CLI itself uses, whose version names the CDN address.
const cli = createRequire(import.meta.url).resolve('@redocly/cli/package.json');
const require = createRequire(cli);
const page = process.argv[2];
const version = require('redoc/package.json').version;
const bundle = readFileSync(require.resolve('redoc/bundles/redoc.standalone.js'), 'utf8');
const tag = `<script src="https://cdn.redocly.com/redoc/v${version}/bundles/redoc.standalone.js"></script>`;

const html = readFileSync(page, 'utf8');
if (!html.includes(tag)) {
  console.error(`inline-redoc: ${page} does not load Redoc ${version} from the CDN as expected`);
  process.exit(1);
}
// A closing script tag inside the bundle would end the element early.
const inlined = `<script>${bundle.replace(/<\/script/gi, '<\\/script')}</script>`;
writeFileSync(page, html.replace(tag, () => inlined));
