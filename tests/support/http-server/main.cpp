// The tests' HTTP server on 127.0.0.1 with a fixed set of answers, for clients that cannot link it (the
// Windows tests under Wine). Prints its port on the first line of its output, then serves until it is ended.
//
//   /ok              200 with the body "v1.03"
//   /big             200 with a body of 64 KiB + 1 bytes
//   /redirect        302 to /ok
//   /lines           header lines "X-A: b" without end
//   /line            one header line without end
//   /chunks          a chunked body without end
//   /2gib            a body of 2 GiB, its length declared
//   /2gib-undeclared a body of 2 GiB that ends with the connection
//   /undeclared      200 with a body of 5 bytes that ends with the connection
//   /hang            reads the request and sends nothing
//   /trickle         the head, then a body of 1000 bytes at one byte every 100 ms
//   /loop            302 to itself
//   /inject          302 to a Location with a carriage return and a header line after it
//   /extensions      a chunked body of one-byte chunks without end, each with a 1,000-byte extension
//   /junk            an answer that is no HTTP at all
//   /reset           200 with the body "v1.03", no length, then the connection reset
//   /stats           the bytes sent so far, the client connections still open besides this one, and the requests
//                    received so far, this one included: "SENT OPEN REQUESTS"

#include <QCoreApplication>

#include <cstdio>

#include "tests/support/HttpServer.h"

using vantrel_test::HttpServer;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    HttpServer server;
    if (!server.Listen()) {
        std::fprintf(stderr, "http_server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    HttpServer::Response response;
    response.body = "v1.03";
    server.Route("/ok", response);

    response = {};
    response.body = QByteArray(64 * 1024 + 1, 'x');
    server.Route("/big", response);

    response = {};
    response.status = 302;
    response.headers = {{"Location", "/ok"}};
    server.Route("/redirect", response);

    response = {};
    response.endlessHeaderLines = true;
    server.Route("/lines", response);

    response = {};
    response.endlessHeader = true;
    server.Route("/line", response);

    response = {};
    response.endlessChunks = true;
    server.Route("/chunks", response);

    response = {};
    response.streamBytes = qint64(2) << 30;
    server.Route("/2gib", response);
    response.declareLength = false;
    server.Route("/2gib-undeclared", response);

    response = {};
    response.streamBytes = 5;
    response.declareLength = false;
    server.Route("/undeclared", response);

    response = {};
    response.hang = true;
    server.Route("/hang", response);

    response = {};
    response.body = QByteArray(1000, 'x');
    response.trickleMs = 100;
    server.Route("/trickle", response);

    response = {};
    response.status = 302;
    response.headers = {{"Location", "/loop"}};
    server.Route("/loop", response);

    response = {};
    response.status = 302;
    response.headers = {{"Location", "/x\rX-Injected: 1"}};
    server.Route("/inject", response);

    response = {};
    response.endlessChunks = true;
    response.chunkExtensions = true;
    server.Route("/extensions", response);

    response = {};
    response.raw = "JUNK\r\n\r\n";
    server.Route("/junk", response);

    response = {};
    response.body = "v1.03";
    response.reset = true;
    server.Route("/reset", response);

    server.LiveRoute("/stats", [&server] {
        return QByteArray::number(server.BytesSent()) + ' ' + QByteArray::number(server.OpenConnections() - 1) + ' ' +
               QByteArray::number(server.Requests().size());
    });

    std::printf("%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
