#!/usr/bin/env python3
# Writes the licence files of resources/Licenses from the licence texts that Debian ships
# (/usr/share/common-licenses, and the Creative Commons text in the mawk package's copyright
# file). Run it again after changing the component listing below.
import html, json, os, re
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resources', 'Licenses') + os.sep
def read(p): return open(p, encoding='utf-8').read()

ITEM = re.compile(r'^\s*([a-z0-9]{1,3}[.)]|\([a-z0-9]{1,4}\))\s+\S')
def reflow(text):
    """Joins the hard-wrapped lines of each paragraph so the text browser can wrap them to
    its own width; headings, short lines, list items and copyright notices keep their breaks."""
    out = []
    notice = False
    for line in text.split('\n'):
        prev = out[-1] if out else ''
        if not prev.strip():
            notice = line.strip().startswith('Copyright')
        joinable = (prev.strip() and line.strip() and not notice and len(prev.rstrip()) >= 55
                    and not ITEM.match(line) and not line.strip().startswith('Copyright')
                    and len(line) - len(line.lstrip()) < 10)
        if joinable:
            out[-1] = prev.rstrip() + ' ' + line.strip()
        else:
            out.append(line.rstrip())
    return '\n'.join(out)

def save(name, title, text):
    if not text.lstrip().startswith('<html>'):
        text = reflow(text)
    with open(out + name, 'w', encoding='utf-8') as f:
        json.dump({"title": title, "version": "", "url": "", "text": text}, f, ensure_ascii=False, indent=4)
        f.write('\n')

# The client's own licence.
client = """TessaroClient
Copyright (C) the TessaroClient developers

This program is free software; you can redistribute it and/or modify it under the terms of the GNU Lesser General Public License as published by the Free Software Foundation; either version 2.1 of the License, or (at your option) any later version.

This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU Lesser General Public License for more details.

The full text of the GNU Lesser General Public License version 2.1 follows.

"""
save('lgpl.json', 'LGPL(for this client)', client + read('/usr/share/common-licenses/LGPL-2.1'))

qt = """Qt 5
Copyright (C) The Qt Company Ltd. and other contributors

This program uses the Qt toolkit (modules Core, Gui, Network, Widgets and the modules they depend on) under the GNU Lesser General Public License version 3. The Qt source code is available at https://download.qt.io/ and https://code.qt.io/. Qt is a registered trademark of The Qt Company Ltd.

The GNU Lesser General Public License version 3 incorporates the terms of the GNU General Public License version 3. Both texts follow.

"""
save('qt.json', 'QT General License',
     qt + read('/usr/share/common-licenses/LGPL-3') + '\n\n' + read('/usr/share/common-licenses/GPL-3'))

# The icon set's licence: Creative Commons Attribution 3.0 Unported legal code.
src = read('/usr/share/doc/mawk/copyright').split('\n')
start = src.index('License: CC-BY-3.0') + 1
body = []
for line in src[start:]:
    if line and not line.startswith(' '):
        break
    body.append('' if line.strip() == '.' else line[1:])
cc = '\n'.join(body).rstrip() + '\n'
assert 'Attribution 3.0 Unported' in cc and 'Creative Commons may be contacted' in cc
silk = """Silk icon set 1.3
Copyright (C) Mark James
http://www.famfamfam.com/lab/icons/silk/

The application icon of this program is the "computer" icon of the Silk icon set by Mark James (famfamfam.com), and its vector form is drawn after it. It is used under the Creative Commons Attribution 3.0 License, https://creativecommons.org/licenses/by/3.0/, whose legal code follows.

"""
save('silk.json', 'Silk Icons (famfamfam.com)', silk + cc)

# The tool bar and dialog icons: Tango, from Debian's tango-icon-theme package (public domain),
# rendered into PNG files by the build.
src = read('/usr/share/doc/tango-icon-theme/copyright')
holders = re.search(r'^Files: \*\nCopyright: (.*?)\nLicense:', src, re.M | re.S).group(1)
holders = '\n'.join('Copyright ' + line.strip().lstrip('\u00a9').strip() for line in holders.split('\n'))
dedication = src[src.index('License: public-domain\n In the preparation'):].split('\n')[1:]
dedication = '\n'.join('' if l.strip() in ('.', '|') else re.sub(r'^\| ', '', l[1:])
                       for l in dedication if not l.startswith(' [0]')).rstrip()
assert 'Public Domain Dedication' in dedication and 'Jakub Steiner' in holders
tango = """Tango icon theme 0.8.90
http://tango.freedesktop.org/Tango_Icon_Library

The tool bar, menu and dialog icons of this program come from the Tango icon theme, as Debian ships it in the package tango-icon-theme. Its authors have released the icons into the public domain; their statement follows.

""" + holders + '\n\n' + dedication + '\n'
save('tango.json', 'Tango Icons (public domain)', tango)

# Outside components, as HTML so their links can be followed.
shipped = [
 ("Qt 5.15", "The Qt Company Ltd. and contributors", "LGPL-3.0 (see \u201cQT General License\u201d)", "https://www.qt.io/"),
 ("QtWebKit 5.212", "Apple Inc., the WebKit and QtWebKit contributors", "LGPL-2.1 and BSD-2-Clause", "https://github.com/qtwebkit/qtwebkit"),
 ("X2Go Client|x2goclient, run as a separate program", "The X2Go project", "GPL-2.0-or-later", "https://wiki.x2go.org/"),
 ("Silk icon set 1.3|application icon", "Mark James", "CC-BY-3.0 (see \u201cSilk Icons\u201d)", "http://www.famfamfam.com/lab/icons/silk/"),
 ("Tango icon theme 0.8.90|tool bar, menu and dialog icons", "The Tango Desktop Project contributors", "Public domain (see \u201cTango Icons\u201d)", "http://tango.freedesktop.org/"),
 ("OpenSSL|loaded by Qt Network for TLS", "The OpenSSL Project Authors", "Apache-2.0", "https://www.openssl.org/"),
 ("ICU", "Unicode, Inc. and others", "Unicode License (ICU)", "https://icu.unicode.org/"),
 ("SQLite", "D. Richard Hipp and contributors", "Public domain", "https://www.sqlite.org/"),
 ("libxml2", "Daniel Veillard", "MIT", "https://gitlab.gnome.org/GNOME/libxml2"),
 ("libxslt", "Daniel Veillard", "MIT", "https://gitlab.gnome.org/GNOME/libxslt"),
 ("zlib", "Jean-loup Gailly and Mark Adler", "Zlib", "https://zlib.net/"),
 ("libpng", "Cosmin Truta and the libpng authors", "libpng License", "http://www.libpng.org/pub/png/libpng.html"),
 ("libjpeg-turbo", "The libjpeg-turbo Project, the Independent JPEG Group", "IJG, BSD-3-Clause and Zlib", "https://libjpeg-turbo.org/"),
 ("libwebp", "Google Inc.", "BSD-3-Clause", "https://developers.google.com/speed/webp"),
 ("WOFF2", "Google Inc.", "MIT", "https://github.com/google/woff2"),
 ("Brotli", "Google Inc.", "MIT", "https://github.com/google/brotli"),
 ("HarfBuzz", "The HarfBuzz authors", "MIT (Old MIT)", "https://harfbuzz.github.io/"),
 ("FreeType", "The FreeType Project", "FreeType License (FTL)", "https://freetype.org/"),
 ("Graphite2", "SIL International", "LGPL-2.1-or-later (or MPL-2.0, GPL-2.0-or-later)", "https://graphite.sil.org/"),
 ("Hyphen", "L\u00e1szl\u00f3 N\u00e9meth, Raph Levien and contributors", "LGPL-2.1, MPL-1.1 or GPL-2.0", "https://github.com/hunspell/hyphen"),
 ("double-conversion", "Google Inc.", "BSD-3-Clause", "https://github.com/google/double-conversion"),
 ("PCRE2", "University of Cambridge", "BSD-3-Clause with PCRE2 exception", "https://www.pcre.org/"),
 ("Zstandard", "Meta Platforms, Inc.", "BSD-3-Clause (or GPL-2.0)", "https://facebook.github.io/zstd/"),
 ("MD4C", "Martin Mit\u00e1\u0161", "MIT", "https://github.com/mity/md4c"),
 ("GCC runtime (libstdc++, libgcc)", "Free Software Foundation, Inc.", "GPL-3.0 with GCC Runtime Library Exception", "https://gcc.gnu.org/onlinedocs/libstdc++/manual/license.html"),
]
system = [
 ("GNU C Library", "Free Software Foundation, Inc.", "LGPL-2.1-or-later", "https://www.gnu.org/software/libc/"),
 ("GLib", "The GLib authors", "LGPL-2.1-or-later", "https://gitlab.gnome.org/GNOME/glib"),
 ("GStreamer and its base plugin libraries", "The GStreamer authors", "LGPL-2.1-or-later", "https://gstreamer.freedesktop.org/"),
 ("ORC", "David Schleef and contributors", "BSD-2-Clause", "https://gitlab.freedesktop.org/gstreamer/orc"),
 ("elfutils (libdw, libelf)", "Red Hat, Inc. and contributors", "LGPL-3.0-or-later or GPL-2.0-or-later", "https://sourceware.org/elfutils/"),
 ("libunwind", "Hewlett-Packard Co. and contributors", "MIT", "https://www.nongnu.org/libunwind/"),
 ("libX11, libxcb, libXau, libXdmcp", "The X.Org Foundation and contributors", "MIT/X11", "https://www.x.org/"),
 ("libglvnd (libGL, libGLX)", "NVIDIA Corporation and contributors", "MIT-style", "https://gitlab.freedesktop.org/glvnd/libglvnd"),
 ("MIT Kerberos (GSSAPI)", "Massachusetts Institute of Technology", "MIT-style", "https://web.mit.edu/kerberos/"),
 ("util-linux (libblkid, libmount)", "Karel Zak and contributors", "LGPL-2.1-or-later", "https://github.com/util-linux/util-linux"),
 ("libffi", "Anthony Green, Red Hat, Inc. and others", "MIT", "https://sourceware.org/libffi/"),
 ("bzip2", "Julian Seward", "bzip2-1.0.6 (BSD-style)", "https://sourceware.org/bzip2/"),
 ("XZ Utils (liblzma)", "Lasse Collin and contributors", "Public domain", "https://tukaani.org/xz/"),
]

def table(rows):
    s = ['<table border="0" cellspacing="0" cellpadding="4">',
         '<tr><th align="left">Component</th><th align="left">Copyright</th><th align="left">Licence</th></tr>']
    for name, holder, lic, url in rows:
        name, _, note = name.partition('|')
        note = '<br/><small>%s</small>' % html.escape(note) if note else ''
        s.append('<tr><td><a href="%s">%s</a>%s</td><td>%s</td><td>%s</td></tr>' %
                 (html.escape(url), html.escape(name), note, html.escape(holder), html.escape(lic)))
    s.append('</table>')
    return '\n'.join(s)

mit = """Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE."""
bsd = read('/usr/share/common-licenses/BSD')
bsd = bsd[bsd.index('Redistribution'):].replace('The Regents of the University of California', 'the copyright holder').replace("THE REGENTS AND CONTRIBUTORS", "THE COPYRIGHT HOLDERS AND CONTRIBUTORS").replace("THE REGENTS OR CONTRIBUTORS", "THE COPYRIGHT HOLDERS OR CONTRIBUTORS").replace('the University nor', 'the copyright holder nor')
zlib = """This software is provided 'as-is', without any express or implied warranty. In no event will the authors be held liable for any damages arising from the use of this software.

Permission is granted to anyone to use this software for any purpose, including commercial applications, and to alter it and redistribute it freely, subject to the following restrictions:

1. The origin of this software must not be misrepresented; you must not claim that you wrote the original software. If you use this software in a product, an acknowledgment in the product documentation would be appreciated but is not required.
2. Altered source versions must be plainly marked as such, and must not be misrepresented as being the original software.
3. This notice may not be removed or altered from any source distribution."""

def paras(t):
    t = re.sub(r'\n(?!\n|\d\. )', ' ', t.strip())  # unwrap lines, keep paragraphs and numbered items
    return '\n'.join('<p>%s</p>' % html.escape(p.strip()) for p in t.split('\n') if p.strip())

parts = ['<html><body>',
 '<h3>Third-party components</h3>',
 '<p>TessaroClient is built on the following software by other authors. Each component is used under the licence named here; follow a link for its source code and full licence terms. The GNU licences, the Qt licence and the licences of the icons are listed as entries of their own.</p>',
 '<h4>Shipped with the client</h4>', table(shipped),
 '<h4>Libraries of the operating system (Linux builds)</h4>',
 '<p>On Linux the client links these libraries of the installed system; they are not shipped with it.</p>', table(system),
 '<h4>Common licence texts</h4>',
 '<p><b>MIT</b> (with the copyright notice of the component named above)</p>', paras(mit),
 '<p><b>BSD-3-Clause</b> (with the copyright notice of the component named above)</p>', paras(bsd),
 '<p><b>Zlib</b></p>', paras(zlib),
 '<p>Apache-2.0: <a href="https://www.apache.org/licenses/LICENSE-2.0">https://www.apache.org/licenses/LICENSE-2.0</a><br/>',
 'GPL-2.0: <a href="https://www.gnu.org/licenses/old-licenses/gpl-2.0.html">https://www.gnu.org/licenses/old-licenses/gpl-2.0.html</a><br/>',
 'MPL-2.0: <a href="https://www.mozilla.org/MPL/2.0/">https://www.mozilla.org/MPL/2.0/</a><br/>',
 'Unicode License: <a href="https://www.unicode.org/license.txt">https://www.unicode.org/license.txt</a><br/>',
 'FreeType License: <a href="https://freetype.org/license.html">https://freetype.org/license.html</a><br/>',
 'libpng License: <a href="http://www.libpng.org/pub/png/src/libpng-LICENSE.txt">http://www.libpng.org/pub/png/src/libpng-LICENSE.txt</a></p>',
 '</body></html>']
save('thirdparty.json', 'Third-party components', '\n'.join(parts) + '\n')
