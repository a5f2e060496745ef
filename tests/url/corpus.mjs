// Generates URL parser inputs from a fixed seed and answers each with Node's built-in URL
// (the reference): one JSON line per input, {"input": ..., "href": ... or null when it fails}.
// Usage: node corpus.mjs [count]
const count = Number(process.argv[2] ?? 1500);

// mulberry32: small, deterministic, good enough to spread choices.
let seed = 0x5eed1234;
function random() {
  seed |= 0;
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const schemes = ['http', 'HTTPS', 'https', 'ws', 'WSS', 'ftp', 'file', 'FiLe', 'foo', 'a+b-c.d', 'javascript',
  'mailto', 'data', 'blob', 'x1', '1http', '', 'ht tp', 'h_t'];
const separators = [':', '://', ':/', ':///', ':\\\\', ':/\\', '://\\', ':////', ''];
const userinfos = ['', '', '', 'user@', 'user:pass@', 'u:p:q@', '@', 'a@b@', 'us er@', '%41:%zz@', 'ü:ß@',
  ':@', 'user:@', ':pw@', 'a[b]|c@'];
const hosts = ['example.com', 'EXAMPLE.Com', 'ex%41mple.com', '127.0.0.1', '0x7f.1', '0300.0250.1.1',
  '4294967295', '4294967296', '1.2.3.4.5', '1.2.3.', '1..2', '[::1]', '[1:2:3:4:5:6:7:8]',
  '[::ffff:1.2.3.4]', '[1::]', '[0:0:1:0:0:0:0:1]', '[1:0:0:2:0:0:0:3]', '[::1', '[g::1]', '[1:2::3::4]',
  '[::1.2.3.256]', '[1:2:3:4:5:6:1.2.3.4]', '', 'a b', 'a<b', 'a^b', 'münchen.de', 'MÜNCHEN.de',
  'xn--mnchen-3ya.de', 'a.b.c.', '..', '%2e', 'localhost', 'LOCALHOST', 'a%00b', 'foo.09', 'foo.0x',
  '0x', '09.1', '1.0x', '0xffffffff', '0x100000000', '1.2.65535', '1.2.65536', '%31.2.3.4', 'a%2Eb',
  'a_b-c', 'a%', 'a%25b', 'exa$mple', 'ex{am}ple', '١٢٣.com', 'faß.de', 'a\u3002b'];
const ports = ['', '', '', ':', ':80', ':443', ':21', ':8080', ':65535', ':65536', ':0', ':00080', ':1a',
  ':99999999999', ': 1'];
const paths = ['', '', '/', '/a/b', '/a/./b/../c', '/..', '/../..', '/a/%2e%2E/b', '/a/.%2e/b', '/a\\b',
  '/ä', '/a b', '/{}^`|', '/C:/x', '/c|/x/..', '/C|', '/.//x', '//x', '/%zz', '/a/.', '/a/..', '/a/./',
  '/%2e', '/"<>', "/'", '/~!$&()*+,;=:@', '/a?b', '/\u0001\u007f'];
const queries = ['', '', '?', '?a=b c', '?\'"<>', '?ä', '?a=%zz', '?{}^`', '??', '?a\\b'];
const fragments = ['', '', '#', '#a b`<>', '#ä', '#x#y', '#"\'{}', '#%00'];
const wrappers = [(s) => s, (s) => s, (s) => s, (s) => '  ' + s + ' \t', (s) => s.replace(/(.)(.)/, '$1\t$2'),
  (s) => s.replace(/\//, '/\n'), (s) => '\u0000' + s + '\u001f'];

const fixed = [
  '', ' ', 'example.com/path', '//example.com', '/just/a/path', 'http:', 'http:/', 'http://', 'http:///x',
  'http:example.com', 'http:\\\\example.com\\a', 'HTTP://EXAMPLE.COM', 'http://ex ample.com',
  'http://user@', 'http://@host', 'http://a:b@c:d@host', 'https://host:443/', 'https://host:0443',
  'mailto:a b?c#d', 'data:text/plain,hi there ', 'javascript:alert(1)', 'foo:  x  #y', 'sc: a ?b',
  'sc:a #b', 'blob:https://a.com/x', 'foo://', 'foo://host', 'foo://host:', 'foo://[::1]:5/p', 'foo:/.//p',
  'foo:/..//p', 'foo://h/./..//p', 'file:', 'file:/', 'file://', 'file:///C:/a/../..', 'file:c:/a',
  'file:/c|/a', 'file://localhost/x', 'file://LOCALHOST/x', 'file://host/x/..', 'file://C:/x',
  'file:///', 'file:.', 'file:..', 'file:?q', 'file:#f', 'file://h:1/', 'file://[::1]/',
  'nonspecial:/.//', 'nonspecial:/..//', 'http://1.2.3.4.', 'http://0.0.0.0x100', 'http://[::]/',
  'http://[0:0:0:0:0:0:0:0]', 'http://[1:0::]', 'http://[::0:0:1]', 'http://a/b/c/../../../d',
  'https://x/%2e%2E%2e', 'ws://x:80/', 'wss://x:443/', 'ftp://x:21/', 'http://x:21/',
  'https://exa%23mple.org', 'https://%e2%98%83', 'https://\u2603', 'https://xn--n3h.com',
  'https://xn--a.com', 'https://xn--.com', 'https://a.xn--p1ai', 'https://ab--cd.com',
  'http://\u00ad.com', 'http://a\u200bb.com', 'http://%ef%bc%85', 'http://0x7f000001/',
  'http://037777777777/', 'http://08/', 'http://0.0.0.08/', 'http://1.2.3.09', 'http://x.1.2.3',
];

const inputs = [...fixed];
while (inputs.length < count) {
  const scheme = pick(schemes);
  const sep = pick(separators);
  let s = scheme + sep;
  if (random() < 0.8) s += pick(userinfos) + pick(hosts) + pick(ports);
  s += pick(paths) + pick(queries) + pick(fragments);
  inputs.push(pick(wrappers)(s));
}

for (const input of inputs) {
  let href = null;
  try {
    href = new URL(input).href;
  } catch {
    href = null;
  }
  process.stdout.write(JSON.stringify({ input, href }) + '\n');
}
