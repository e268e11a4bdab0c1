#!/usr/bin/env python3
"""Writes mobilis-facture.pdf: a one-page PDF with a text layer (Helvetica,
WinAnsi encoding), the kind of invoice a phone operator sends."""
import pathlib

LINES = [
    "MOBILIS TELECOM",
    "Service client - 10 boulevard Haussmann - 75009 Paris",
    "",
    "Facture mobile n\xb0 FM-552301",
    "Date de facture : 28/02/2024",
    "",
    "Client : Claire Bernard",
    "Ligne 06 12 34 56 78",
    "",
    "Forfait 100 Go (mars 2024) : 19,99 \x80",
    "Options et services : 3,00 \x80",
    "Total HT : 19,16 \x80",
    "TVA 20 % : 3,83 \x80",
    "Total TTC : 22,99 \x80",
    "",
    "Montant pr\xe9lev\xe9 le 10/03/2024 : 22,99 \x80",
]


def escape(line: str) -> bytes:
    raw = line.encode("latin-1")
    return raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")


def main() -> None:
    y = 800
    ops = [b"BT", b"/F1 11 Tf"]
    for line in LINES:
        ops.append(b"1 0 0 1 56 %d Tm (" % y + escape(line) + b") Tj")
        y -= 16
    ops.append(b"ET")
    content = b"\n".join(ops)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    pathlib.Path(__file__).with_name("mobilis-facture.pdf").write_bytes(bytes(out))


if __name__ == "__main__":
    main()
