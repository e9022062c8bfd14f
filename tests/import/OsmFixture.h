#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPointF>
#include <QString>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

// OpenStreetMap XML written by tests and benchmarks: objects placed in metres east
// and north of a centre, converted to degrees on the WGS 84 ellipsoid.
class OsmFixture {
public:
    using Tags = std::vector<std::pair<QByteArray, QByteArray>>;

    OsmFixture(double latitude, double longitude) : Lat(latitude), Lon(longitude) {}

    // Degrees of the point `metres` east and north of the centre.
    QPointF LonLat(QPointF metres) const {
        const double phi = Lat * std::numbers::pi / 180;
        const double perLat = 111132.954 - 559.822 * std::cos(2 * phi) + 1.175 * std::cos(4 * phi);
        const double perLon = 111412.84 * std::cos(phi) - 93.5 * std::cos(3 * phi);
        return {Lon + metres.x() / perLon, Lat + metres.y() / perLat};
    }

    int64_t Node(QPointF metres, const Tags& tags = {}) {
        const QPointF at = LonLat(metres);
        Nodes += "<node id=\"" + QByteArray::number(++NextId) + "\" lat=\"" +
                 QByteArray::number(at.y(), 'f', 7) + "\" lon=\"" +
                 QByteArray::number(at.x(), 'f', 7) + "\">" + TagXml(tags) + "</node>\n";
        return NextId;
    }
    // A way through new nodes at the points; closed, it ends at its first node.
    int64_t Way(const QList<QPointF>& metres, const Tags& tags, bool closed = false) {
        std::vector<int64_t> ids;
        for (const QPointF& p : metres) {
            ids.push_back(Node(p));
        }
        if (closed) {
            ids.push_back(ids.front());
        }
        return Way(ids, tags);
    }
    int64_t Way(const std::vector<int64_t>& nodes, const Tags& tags) {
        QByteArray xml = "<way id=\"" + QByteArray::number(++NextId) + "\">";
        for (const int64_t id : nodes) {
            xml += "<nd ref=\"" + QByteArray::number(id) + "\"/>";
        }
        Ways += xml + TagXml(tags) + "</way>\n";
        return NextId;
    }
    // A relation of ways with their roles.
    int64_t Relation(const std::vector<std::pair<int64_t, QByteArray>>& ways, const Tags& tags) {
        QByteArray xml = "<relation id=\"" + QByteArray::number(++NextId) + "\">";
        for (const auto& [id, role] : ways) {
            xml += "<member type=\"way\" ref=\"" + QByteArray::number(id) + "\" role=\"" + role +
                   "\"/>";
        }
        Relations += xml + TagXml(tags) + "</relation>\n";
        return NextId;
    }

    QByteArray Xml() const {
        return "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" "
               "generator=\"test\">\n" +
               Nodes + Ways + Relations + "</osm>\n";
    }
    bool Save(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(Xml()) >= 0;
    }

    // The corners of a square of the given side about a centre; a closed way adds the
    // first again.
    static QList<QPointF> Square(QPointF centre, double side) {
        const double h = side / 2;
        return {centre + QPointF(-h, -h), centre + QPointF(h, -h), centre + QPointF(h, h),
                centre + QPointF(-h, h)};
    }

private:
    static QByteArray TagXml(const Tags& tags) {
        QByteArray xml;
        for (const auto& [key, value] : tags) {
            xml += "<tag k=\"" + key + "\" v=\"" + value + "\"/>";
        }
        return xml;
    }

    double Lat, Lon;
    int64_t NextId = 0;
    QByteArray Nodes, Ways, Relations;
};
