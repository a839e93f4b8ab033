// A module includes only modules that core/CMakeLists.txt lists before it, and only `platform`
// includes headers of the operating system, POSIX's or Windows'.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const SYSTEM_HEADER = new RegExp(
  '^(sys/|arpa/|netinet/|linux/|' +
    '(unistd|fcntl|pthread|poll|signal|dirent|netdb|termios|dlfcn|malloc|sched|semaphore|spawn|' +
    'syslog|pwd|grp|glob)\\.h|' +
    '(win\\w*|ws2tcpip|mswsock|iphlpapi|shlobj|objbase|combaseapi|mmsystem|avrt|tlhelp32|io|' +
    'direct|process|\\w+api)\\.h)',
  'i',
);
const matches = (file, pattern) =>
  [...fs.readFileSync(file, 'utf8').matchAll(pattern)].map((match) => match[1]);

const modules = matches('core/CMakeLists.txt', /^solvane_module\((\w+)/gm);
const sources = execFileSync('git', ['ls-files', 'core/src', 'studio/src', 'remote/src'], {
  encoding: 'utf8',
});

for (const file of sources.split('\n').filter((name) => /\.(h|cpp)$/.test(name))) {
  const module = file.startsWith('core/') ? file.split('/')[2] : null;
  for (const header of matches(file, /^#include ["<](.*)[">]/gm)) {
    const upwards = module && modules.indexOf(header.split('/')[0]) > modules.indexOf(module);
    if (upwards || (module !== 'platform' && SYSTEM_HEADER.test(header))) {
      console.error(`${file} must not include ${header}`);
      process.exitCode = 1;
    }
  }
}
