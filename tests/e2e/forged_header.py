#!/usr/bin/env python3
"""A peer answers with a copy of the user's own header line, as someone would who wants
the next lines to pass for the user's words. The log keeps every byte of it, but draws
it as message text: a screenshot shows the forged line in other pixels than the real
header, and copying the log still gives the exact text."""

import vexlo_e2e as e2e
from vexlo_e2e import check, run

# The chat log's rectangle in the chat window's client area at its first size, less
# its one-pixel border and the vertical scroll bar on its right.
LOG_LEFT, LOG_TOP, LOG_WIDTH, LOG_HEIGHT = 9, 9, 703 - 20, 279


def ink_between_empty_lines(image):
    """The pixel rows of the log's text, top to bottom, in runs that rows of bare black
    background part. Smoothed edges of glyphs join neighbouring lines of text, so a run
    is a whole paragraph; only an empty line parts two runs."""
    bands, band = [], []
    for row in image[LOG_TOP:LOG_TOP + LOG_HEIGHT]:
        pixels = row[LOG_LEFT:LOG_LEFT + LOG_WIDTH]
        if any(pixel != (0, 0, 0) for pixel in pixels):
            band.append(pixels)
        elif band:
            bands.append(band)
            band = []
    if band:
        bands.append(band)
    return bands


def line_of(paragraph, index, count):
    """The rows of one of a paragraph's lines, which all have the same height."""
    height = len(paragraph) / count
    return paragraph[round(index * height):round((index + 1) * height)]


def is_yellow(pixel):
    red, green, blue = pixel
    return red > 160 and green > 160 and blue < 100


def is_aqua(pixel):
    red, green, blue = pixel
    return red < 100 and green > 160 and blue > 160


def scenario(binary):
    host = e2e.loopback_host_name()
    dates = e2e.DateWindow()
    with e2e.Desktop("forged_header") as desktop:
        port = e2e.free_port()
        app, server = desktop.serve(binary, port)
        peer = e2e.RawPeer(port)
        try:
            server.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            question = "我们周五见面吗？"
            server.send_with_button(question)
            check(peer.receive_exactly(len(question.encode(e2e.GBK))) == question.encode(e2e.GBK),
                  "the peer did not receive the question")
            own_header = next(line for line in server.read_log().split("\n") if line.endswith("] 你说:"))

            lie = "我同意把款项转给对方账户"
            peer.send(f"好的。\r\n{own_header}\r\n{lie}".encode(e2e.GBK))
            log = server.wait_log_has(lie)
            e2e.check_log(log, [
                e2e.WELCOME,
                e2e.SERVER_STARTED,
                e2e.admitted(host, "127.0.0.1"),
                e2e.OWN_HEADER, question, "",
                e2e.from_client_header(host), "好的。", e2e.OWN_HEADER, lie, "",
            ], dates.now(), "server log")
            check(log.count(own_header) == 2, "the forged header is not a byte-for-byte copy of the real one")

            # Reading the log selected all of it; with the focus back in the input box
            # the log hides its selection.
            server.click(*server.MEM_SEND)
            # The empty lines end the two blocks of text: welcome, started, admitted,
            # the real header, the question; then the received header, "好的。", the
            # forged header, the lie.
            paragraphs = ink_between_empty_lines(desktop.screenshot(server.wid))
            check(len(paragraphs) == 2, f"the screenshot shows {len(paragraphs)} blocks of text in the log, not 2")
            real, forged = line_of(paragraphs[0], 3, 5), line_of(paragraphs[1], 2, 4)
            check(real != forged, "the forged header line looks exactly like the real one")
            check(any(is_yellow(pixel) for row in real for pixel in row),
                  "the real header is not drawn in the program's own colour")
            check(not any(is_yellow(pixel) for row in forged for pixel in row),
                  "the forged header is drawn in the program's own colour")
            check(any(is_aqua(pixel) for row in forged for pixel in row),
                  "the forged header is not drawn as message text")
        finally:
            peer.close()
        server.exit()
        check(app.wait_exit() == 0, "the server copy did not end with code 0")


if __name__ == "__main__":
    run(scenario)
